# The band-limited rate converter behind the s_resample setting: libsamplerate,
# compiled into the backend from the upstream source that scripts/setup.sh
# unpacks into the per-user cache (Debian's source package), the same on
# Linux and in the Windows cross build, so that neither folder ships one
# more library. TONEWELL_SAMPLERATE_SOURCE names another unpacked source.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(samplerate_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(samplerate_cache "$ENV{HOME}/.cache")
endif()
set(TONEWELL_SAMPLERATE_SOURCE "${samplerate_cache}/tonewell-deps/src/libsamplerate-0.2.2"
    CACHE PATH "The unpacked libsamplerate source the backend compiles in")
if(NOT EXISTS "${TONEWELL_SAMPLERATE_SOURCE}/src/samplerate.c")
  message(FATAL_ERROR "libsamplerate's source is not at ${TONEWELL_SAMPLERATE_SOURCE}: "
                      "run scripts/setup.sh (make setup), or set TONEWELL_SAMPLERATE_SOURCE")
endif()

# The configuration its build would write, for the two targets we build
# (x86-64, little endian, C99 maths): the medium and best sinc filters only.
set(samplerate_config_dir ${CMAKE_BINARY_DIR}/samplerate-config)
file(WRITE ${samplerate_config_dir}/config.h.in
  "#define PACKAGE \"libsamplerate\"\n"
  "#define VERSION \"0.2.2\"\n"
  "#define CPU_CLIPS_NEGATIVE 0\n"
  "#define CPU_CLIPS_POSITIVE 0\n"
  "#define CPU_IS_BIG_ENDIAN 0\n"
  "#define CPU_IS_LITTLE_ENDIAN 1\n"
  "#define HAVE_LRINT 1\n"
  "#define HAVE_LRINTF 1\n"
  "#define HAVE_STDBOOL_H 1\n"
  "#define HAVE_STDINT_H 1\n"
  "#define ENABLE_SINC_MEDIUM_CONVERTER 1\n"
  "#define ENABLE_SINC_BEST_CONVERTER 1\n")
configure_file(${samplerate_config_dir}/config.h.in ${samplerate_config_dir}/config.h COPYONLY)

add_library(tonewell_samplerate STATIC
  ${TONEWELL_SAMPLERATE_SOURCE}/src/samplerate.c
  ${TONEWELL_SAMPLERATE_SOURCE}/src/src_sinc.c
  ${TONEWELL_SAMPLERATE_SOURCE}/src/src_linear.c
  ${TONEWELL_SAMPLERATE_SOURCE}/src/src_zoh.c)
target_compile_definitions(tonewell_samplerate PRIVATE HAVE_CONFIG_H)
target_include_directories(tonewell_samplerate PRIVATE ${samplerate_config_dir})
target_include_directories(tonewell_samplerate SYSTEM PUBLIC ${TONEWELL_SAMPLERATE_SOURCE}/include)
# Linked into the shared backend, whose only export stays GetSoundAPI.
set_target_properties(tonewell_samplerate PROPERTIES POSITION_INDEPENDENT_CODE ON
                      C_VISIBILITY_PRESET hidden)
# Third-party code: its warnings are not ours to fix.
target_compile_options(tonewell_samplerate PRIVATE -w)
if(NOT WIN32)
  target_link_libraries(tonewell_samplerate PUBLIC m)
endif()
target_link_libraries(tonewell_objects PUBLIC tonewell_samplerate)
