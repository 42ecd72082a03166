// Rendering the device stream to a WAV file through SDL's disk driver.
//
// A render is locked to the device: SDL's device thread stops after every
// buffer it mixed until the engine has run the frames that fall inside it,
// so frame k always runs when the device has consumed the same number of
// sample frames, however fast either side happens to be. That is what makes
// two renders of one script come out alike, and what lets a render run
// faster than real time ("snd_render_speed") with client time and the frame
// cadence still meaning what they mean in real time.
//
// Everything here runs on the engine's thread except the gate's callback,
// which runs on SDL's device thread and touches only the gate record.
#pragma once

#include <cstdint>
#include <string>

namespace orlath {

// A render spans every start of the backend between Render_Open and
// Render_Close; each snd_restart appends its stretch to the same file.
// Render_Open fails (with a message naming the path) when the file cannot
// be written.
bool Render_Open(const std::string &wav_path);
bool Render_IsOpen();
const std::string &Render_Path();

// Around S_Init: the disk driver's hints and the device gate. False when
// the device could not be opened for the render (the message is printed).
bool Render_BeforeBackendStart();
void Render_AfterBackendStart();
// Around S_Shutdown: the gate lets the device go, and the stretch the device
// wrote under the engine's control is appended to the WAV.
void Render_BeforeBackendStop();
void Render_AfterBackendStop();

// Writes the header and the event log and prints where both are. Returns
// false, with a message, when nothing was rendered or a write failed.
bool Render_Close();

// The frame loop's side of the gate: wait until the device has reached this
// frame's place, and hand the device back once the frame ran.
void Render_AwaitFrame();
void Render_FrameDone();
// True while a render's device sets the pace of the frames: the loop then
// does not follow the wall clock itself.
bool Render_PacesFrames();

// Notes a console command in the event log at the device's position.
void Render_LogCommand(const std::string &line);

}  // namespace orlath
