// The SonyChannel plug-in's rows: the Sony protocol's request paths and time-outs.
#include "request_plugin_test.h"

namespace request_plugin_test {

// Gives the shared RequestPluginTest suite one case: the plug-in's file name, two function names,
// the first being the one sonychannel.cpp exports, and the expected path and time-out in
// milliseconds by slot. The slots listed are those kTable fills with kRow, so a change there needs
// the same change here.
INSTANTIATE_TEST_SUITE_P(SonyChannel, RequestPluginTest,
                         ::testing::Values(PluginCase{
                             "SonyChannel.dll",
                             "NVR_SNC_SetRequest",
                             "NVR_AXIS_SetRequest",
                             {
                                 {2, {"", 15000}},
                                 {5, {"command", 15000}},
                                 {11, {"command", 15000}},
                                 {12, {"command", 15000}},
                                 {13, {"command", 15000}},
                                 {14, {"command", 15000}},
                                 {17, {"command", 120000}},
                                 {22, {"command", 15000}},
                                 {27, {"command", 15000}},
                             },
                         }));

}  // namespace request_plugin_test
