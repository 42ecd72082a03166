# The game folder's base/ game directory: the demo's script, its sound
# effects and its music track, made as the demo makes its own (the effects
# and the track come from our tone generator, the track through
# scripts/demo_music.sh). Needs the generator, so only builds with the
# tests have it; the Windows folder takes the Linux build's copy.
if(NOT TARGET tone_wavs)
  return()
endif()

set(TONEWELL_GAME_BASE_DIR ${CMAKE_BINARY_DIR}/game-folder/base)
set(stamp ${CMAKE_BINARY_DIR}/game-folder/base.stamp)
file(GLOB demo_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/demo/base/*.cfg)
add_custom_command(
  OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TONEWELL_GAME_BASE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TONEWELL_GAME_BASE_DIR}/sound/demo
  COMMAND ${CMAKE_COMMAND} -E copy ${demo_scripts} ${TONEWELL_GAME_BASE_DIR}
  COMMAND tone_wavs effects ${TONEWELL_GAME_BASE_DIR}/sound/demo
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/demo_music.sh ${TONEWELL_GAME_BASE_DIR}
          $<TARGET_FILE_DIR:tone_wavs>
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS tone_wavs ${demo_scripts} ${PROJECT_SOURCE_DIR}/scripts/demo_music.sh
  COMMENT "Making the game folder's base/ from the demo"
  VERBATIM)
add_custom_target(game_base ALL DEPENDS ${stamp})
