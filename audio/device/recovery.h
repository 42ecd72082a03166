// Coming back from a playback device that is gone for good.
//
// The stream is opened on SDL's default playback device, and SDL moves it by
// itself when the default changes or the default device goes while another
// remains. What SDL 3.2 does not do: when the device goes and no successor is
// announced (the sound server died; a driver took one failed buffer for a
// lost device), the stream stays on SDL's stand-in for the lost device, which
// drains the callback and plays nothing, for good. A new open of the default
// lands there too, because the driver's view of the devices went with it;
// only starting SDL's audio over reaches a server again.
//
// SDL reports every such loss as SDL_EVENT_AUDIO_DEVICE_REMOVED for the
// physical device (events come with the audio subsystem, and are queued when
// they are pumped). Once it has had time to move the stream (longer while
// other devices are listed, one of which may become the default), a removed
// device that still exists with the stream's device name is the one the
// stream is left on. Then the stream is closed, SDL's audio started over
// and the stream opened again on the default device in the same format,
// reading the same ring from the same position, so the sample clock and
// what is mixed ahead go on untouched. One attempt a second at most, until
// one succeeds, which prints one line. Nothing of this runs on SDL's disk
// and dummy drivers, whose devices never come and go.
//
// Threading: engine thread only, from the frame update; the callback never
// takes part. The device is looked at every kCheckIntervalMs at most, so the
// frames in between only read the clock. A device started by someone else's
// SDL_Init cannot be started over from here: the stream is then reopened on
// whatever SDL offers.
#pragma once

// Forgets any loss seen before; the device start-up calls it.
void SDL_ResetDeviceRecovery();
// Looks for a lost device and reopens the stream when it finds one; called
// by the frame update while the ring exists.
void SDL_RecoverLostDevice();
