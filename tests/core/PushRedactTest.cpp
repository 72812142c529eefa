// Endpoint redaction of the push output's log lines.
#include "core/ffmpeg_output.h"
#include "core/ffmpeg_output_internal.h"

#include <gtest/gtest.h>

namespace {

// The input may be null, as in the table's first row; the expected text is compared whole, so a
// leaked query or fragment fails too.
struct RedactCase
{
    const char *in;
    const char *out;
};

} // namespace

TEST(PushRedactTest, KeepsSchemeHostAndFirstSegmentOnly)
{
    const RedactCase cases[] = {
        {nullptr, "<empty>"},
        {"", "<empty>"},
        {"live/key", "<local-or-invalid>"},
        {"rtmp://user:pw@push.example:1935/live/key?sign=1", "rtmp://push.example:1935/live/<redacted>"},
        {"rtmp://push.example/key", "rtmp://push.example/<redacted>"},
        {"rtmp://push.example", "rtmp://push.example"},
        {"rtmp://push.example?x=1", "rtmp://push.example"},
        {"RTMP://a@b@push.example/app/k#frag", "RTMP://push.example/app/<redacted>"},
    };
    for (const RedactCase &c : cases)
        EXPECT_EQ(redact_endpoint(c.in), c.out) << (c.in ? c.in : "(null)");
}

// rtmps:// is RTMP over TLS: it takes the RTMP options and the FLV container alike.
TEST(PushRedactTest, RtmpAndRtmpsAddressesAreTreatedAlike)
{
    const struct
    {
        const char *url;
        // The scheme alone decides, in either case and with or without a port. rtmpt must stay
        // false, so matching just the leading letters rtmp would fail here.
        bool rtmp;
    } cases[] = {
        {"rtmp://push.example/live/k", true}, {"RTMP://push.example/live/k", true},
        {"rtmps://push.example:443/live/k", true}, {"RTMPS://push.example/live/k", true},
        {"rtmpt://push.example/live/k", false}, {"http://push.example/live.flv", false},
        {"/tmp/out.flv", false}, {"", false}, {nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_rtmp_address(c.url), c.rtmp) << (c.url ? c.url : "(null)");
}
