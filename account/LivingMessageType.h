#pragma once

// The kind of notice the live service sends into a running show.
enum class LivingMessageType : int {
    Warning = 1,
    Forbidden = 2,
};
