#pragma once

// How the picture reaches the platform: the program encodes and pushes it, or the
// streamer's own encoder pushes (or the service pulls). Stored as App/streamMode,
// these numbers; a stored value of neither reads as it is.
enum StreamMode : int {
    StreamModeNormal = 0,
    StreamModeExternal = 1,
};

// In the external mode, which way the stream goes: the streamer's encoder pushes it
// to the platform, or the platform pulls it from the streamer's address. Stored as
// App/thirdPartyStreamMode, these numbers; also the index of its tab.
enum ThirdPartyMode : int {
    ThirdPartyPush = 0,
    ThirdPartyPull = 1,
};
