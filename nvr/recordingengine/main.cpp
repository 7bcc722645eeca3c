// CaptureDaemon: the recording engine program.
#include "nvr/recordingengine/re_service.h"

int main(int argc, char** argv) {
    return re_WinMain(argc, argv);
}
