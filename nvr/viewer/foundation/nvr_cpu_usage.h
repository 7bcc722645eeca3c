// Processor usage for the status bar, from the kernel's aggregate "cpu" line
// of /proc/stat (all processors summed, so no division by their number).
// Each reading covers the time since the previous one; the first gives 0.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class NvrCpuUsageMeter {
  public:
    explicit NvrCpuUsageMeter(std::string stat_path = "/proc/stat");

    // True when the file gives a reading (also when already open).
    bool Open();
    // Usage in percent since the previous reading (0 to 100; 0 the first
    // time), or -1 when not open or the file cannot be read or parsed.
    int Read();
    // The previous reading survives, so the next one after Open covers the
    // time since it.
    void Close();

  private:
    struct Sample {
        uint64_t idle = 0;
        uint64_t total = 0;
    };
    bool ReadSample(Sample& out) const;

    const std::string path_;
    std::mutex mutex_;
    bool open_ = false;
    bool have_previous_ = false;
    Sample previous_;
};

// The process-wide meter on /proc/stat, as the status bar uses it (open,
// read and close at each refresh).
bool CpuUsage_Open();
int CpuUsage_Read();
void CpuUsage_Close();
