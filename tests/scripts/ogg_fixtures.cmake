# Ogg Vorbis fixtures, made at build time: our tone generator writes WAVs
# and oggenc (vorbis-tools, installed by scripts/setup.sh) encodes them into
# the build tree. A fixed stream serial keeps the files the same from build
# to build.
find_program(TONEWELL_OGGENC oggenc REQUIRED)

add_executable(tone_wavs ${CMAKE_CURRENT_SOURCE_DIR}/scripts/tone_wavs.cpp)
target_link_libraries(tone_wavs PRIVATE wav_writer)

set(TONEWELL_OGG_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures/ogg)
# The WAVs stay apart, so that the Ogg folder can seed the fuzzer as it is.
set(ogg_wav_dir ${CMAKE_BINARY_DIR}/fixtures/ogg-sources)
set(ogg_fixture_names stereo44_short stereo44_long mono44 mono22 stereo22 six_channels)
set(ogg_fixture_files "")
set(ogg_encode_commands "")
foreach(name ${ogg_fixture_names})
  list(APPEND ogg_fixture_files ${TONEWELL_OGG_FIXTURE_DIR}/${name}.ogg)
  list(APPEND ogg_encode_commands
       COMMAND ${TONEWELL_OGGENC} -Q -q 4 --serial 1 -o ${TONEWELL_OGG_FIXTURE_DIR}/${name}.ogg
               ${ogg_wav_dir}/${name}.wav)
endforeach()
add_custom_command(
  OUTPUT ${ogg_fixture_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TONEWELL_OGG_FIXTURE_DIR} ${ogg_wav_dir}
  COMMAND tone_wavs fixtures ${ogg_wav_dir}
  ${ogg_encode_commands}
  DEPENDS tone_wavs
  COMMENT "Encoding the Ogg fixtures"
  VERBATIM)

# What the encoder writes across its range, for our check of setup headers:
# qualities from its lowest to its highest, at rates from 8 to 96 kHz, mono
# and stereo, and its managed bitrates. Apart from the fixtures, so that they
# do not all seed the fuzzer.
set(TONEWELL_OGG_ENCODER_DIR ${CMAKE_BINARY_DIR}/fixtures/ogg-encoder)
set(ogg_encoder_files "")
set(ogg_encoder_commands "")
foreach(quality -1 0 5 10)
  foreach(rate 8000 11025 22050 44100 48000 96000)
    foreach(layout mono stereo)
      set(out ${TONEWELL_OGG_ENCODER_DIR}/q${quality}_${rate}_${layout}.ogg)
      set(downmix "")
      if(layout STREQUAL "mono")
        set(downmix --downmix)
      endif()
      list(APPEND ogg_encoder_files ${out})
      list(APPEND ogg_encoder_commands
           COMMAND ${TONEWELL_OGGENC} -Q -q ${quality} --resample ${rate} ${downmix} --serial 1
                   -o ${out} ${ogg_wav_dir}/stereo44_short.wav)
    endforeach()
  endforeach()
endforeach()
foreach(managed "128;--managed;-b;128" "192;-m;96;-M;192" "500;--managed;-b;500;--resample;48000")
  list(POP_FRONT managed kbps)
  set(out ${TONEWELL_OGG_ENCODER_DIR}/managed${kbps}.ogg)
  list(APPEND ogg_encoder_files ${out})
  list(APPEND ogg_encoder_commands
       COMMAND ${TONEWELL_OGGENC} -Q ${managed} --serial 1 -o ${out} ${ogg_wav_dir}/stereo44_short.wav)
endforeach()
add_custom_command(
  OUTPUT ${ogg_encoder_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TONEWELL_OGG_ENCODER_DIR}
  ${ogg_encoder_commands}
  DEPENDS ${ogg_fixture_files}
  COMMENT "Encoding Ogg files across the encoder's settings"
  VERBATIM)
# Tracks of music's bitrate, longer than the stretch of pages the player
# checks ahead of the decoder: 20 s for the music tests, and the lengths the
# start benchmark compares (bench/music_bench.cpp), apart from the fixtures
# that seed the fuzzer.
set(TONEWELL_OGG_LONG_DIR ${CMAKE_BINARY_DIR}/fixtures/ogg-long)
set(TONEWELL_OGG_LONG_DIR ${TONEWELL_OGG_LONG_DIR} CACHE INTERNAL "long Ogg tracks")
set(ogg_long_files "")
foreach(seconds 20 60 180 360)
  set(out ${TONEWELL_OGG_LONG_DIR}/music${seconds}.ogg)
  list(APPEND ogg_long_files ${out})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TONEWELL_OGG_LONG_DIR}
    COMMAND tone_wavs music ${TONEWELL_OGG_LONG_DIR}/music${seconds}.wav ${seconds}
    COMMAND ${TONEWELL_OGGENC} -Q -q 5 --serial 1 -o ${out} ${TONEWELL_OGG_LONG_DIR}/music${seconds}.wav
    COMMAND ${CMAKE_COMMAND} -E remove ${TONEWELL_OGG_LONG_DIR}/music${seconds}.wav
    DEPENDS tone_wavs
    COMMENT "Encoding ${seconds} s of music"
    VERBATIM)
endforeach()
add_custom_target(ogg_long_tracks ALL DEPENDS ${ogg_long_files})
add_custom_target(ogg_fixtures ALL DEPENDS ${ogg_fixture_files} ${ogg_encoder_files})

foreach(target unit_streams unit_frame integration_tests)
  if(TARGET ${target})
    add_dependencies(${target} ogg_fixtures)
    target_compile_definitions(${target} PRIVATE
      OGG_FIXTURE_DIR="${TONEWELL_OGG_FIXTURE_DIR}"
      OGG_REPRODUCER_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/ogg"
      OGG_ENCODER_DIR="${TONEWELL_OGG_ENCODER_DIR}"
      OGG_LONG_DIR="${TONEWELL_OGG_LONG_DIR}")
    add_dependencies(${target} ogg_long_tracks)
  endif()
endforeach()
if(TARGET integration_tests)
  target_link_libraries(integration_tests PRIVATE tonewell_vorbis_reference)
endif()
