// MediaFileWriter: the path rules shared by both writers.
#include "nvr/soundport/media_file_writer.h"

namespace soundport {

bool MediaFileWriter::SetPath(const std::string& path) {
    if (path.size() > kMaxPathChars) return false;
    if (path.empty()) {
        path_ = std::filesystem::temp_directory_path();
        folder_ = path_;
        return true;
    }
    path_ = path;
    folder_ = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    return true;
}

}  // namespace soundport
