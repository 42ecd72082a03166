// Coming back from a playback device that is gone, without ever letting
// SDL's device machinery hold the engine's thread.
//
// The stream is opened on SDL's default playback device, and SDL moves it by
// itself when the default changes or the default device goes while another
// remains. What SDL 3.2 does not do: when the device goes and no successor is
// announced (the sound server died), the stream stays on SDL's stand-in for
// the lost device, which drains the callback at the device's pace and plays
// nothing, for good; and through its pipewire driver a dead server is not
// reported at all, the callback is simply no longer called. A new open of
// the default lands on the stand-in too, because the driver's view of the
// devices went with it; only starting SDL's audio over reaches a server
// again.
//
// A device is lost when either holds:
// - SDL refuses to open it again: SDL accepts no new open of a device it
//   gave up on, so asking is the one question that tells its stand-in from
//   a device that plays. The stream's device is asked every 50 ms, and
//   at once after SDL reports a playback device removed.
// - Its callback has taken nothing for 250 ms although the stream is
//   playing (it has taken data more than once since it opened: a server
//   that filled its buffer and has not started yet is not a loss).
// Then, unless the stream is found playing again just before (SDL moved it
// meanwhile), the stream is closed, SDL's audio started over and the stream
// opened again on the default device in the same format, reading the same
// ring. One attempt every 250 ms at most, until one succeeds, which prints one
// line. Nothing of this runs on SDL's disk and dummy drivers, whose devices
// never come and go.
//
// Threading contract: three threads meet here.
// - The device thread is the module's own. SDL_StartDeviceRecovery starts it
//   at the end of a device start and SDL_StopDeviceRecovery ends it at
//   shut-down, both on the engine's thread. Between the two it is the one
//   thread that calls SDL's device functions (asking, listing, naming,
//   closing, opening, starting SDL's audio over) and the one that writes
//   s_stream; it never calls the engine. Checked builds record it and check
//   it in every function that runs there (state/thread_check.h).
// - SDL's event watch runs on whichever thread pushes SDL's events (a
//   host's own SDL_PumpEvents, SDL_PollEvent, ...). It takes nothing from
//   the queue and only stores into atomics that the device thread reads.
// - The engine's thread, in SDL_RecoverLostDevice from the frame update,
//   only reads what the device thread published (atomics, and text the
//   device thread wrote before publishing it with release): it prints the
//   messages and releases a reopened stream.
// - The hand-over: while the device thread closes and reopens, the callback
//   is held (s_stream_held, device/device.h) and touches neither the ring
//   nor the read position. The reopened stream stays held until the engine's
//   thread has advanced its clock past the loss (frame/update.cpp) and calls
//   SDL_ReleaseReopenedStream, which releases the callback with release
//   ordering; it reads on from where the read position stands.
// - A device thread stuck in SDL for 5 s (SDL deadlocked under it) is
//   reported once through the frame update; the game plays on silent.
//   SDL_StopDeviceRecovery waits 3 s at most for it, then leaves
//   the thread, the stream, the ring, the event watch and SDL's audio as
//   they are (SDL holds them), keeps the library loaded for good (the
//   thread and the watch may come back into its code), says so, and a
//   later start refuses to touch SDL's audio.
#pragma once

#include <SDL3/SDL.h>

// Whether a start-over from an earlier run left a thread stuck in SDL's
// audio: nothing may call SDL's audio then. Engine thread.
bool SDL_DeviceRecoveryAbandoned();
// Forgets any loss seen before and, on drivers whose devices come and go,
// starts the device thread watching the stream's device. Engine thread, at
// the end of a device start, once the stream plays.
void SDL_StartDeviceRecovery();
enum class DeviceRecoveryEnd {
    kAudioHeld,      // SDL's audio is held as the start left it
    kAudioReleased,  // a start-over of SDL's audio failed: it is held no more
    kAbandoned,      // the device thread was left stuck: touch nothing of SDL's audio
};
// Ends the device thread, waiting 3 s at most. Engine thread.
DeviceRecoveryEnd SDL_StopDeviceRecovery();
// Called by the frame update while the ring exists: prints what the device
// thread reported. True while a reopened stream waits, held, for
// SDL_ReleaseReopenedStream: it reads on from where the read position
// stands, so nothing is played twice.
bool SDL_RecoverLostDevice();
// Lets the held callback of a reopened stream read on. Engine thread, after
// the clock has advanced past the loss.
void SDL_ReleaseReopenedStream();
