// The AxisChannel plug-in's rows: every slot with a build function needs a path;
// the input monitor (slot 17) is a long poll.
#include "request_plugin_test.h"

namespace request_plugin_test {

INSTANTIATE_TEST_SUITE_P(AxisChannel, RequestPluginTest,
                         ::testing::Values(PluginCase{
                             "AxisChannel.dll",
                             "NVR_AXIS_SetRequest",
                             "NVR_SNC_SetRequest",
                             {
                                 {2, {"axis-cgi", 15000}},
                                 {12, {"axis-cgi", 15000}},
                                 {14, {"axis-cgi", 15000}},
                                 {16, {"axis-cgi", 15000}},
                                 {17, {"axis-cgi", 120000}},
                                 {32, {"axis-cgi", 15000}},
                                 {33, {"axis-cgi", 15000}},
                             },
                         }));

}  // namespace request_plugin_test
