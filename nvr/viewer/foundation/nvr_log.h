// The viewer's configuration of the shared log writer (nvr/lib/support/log.h,
// whose entry points the viewer calls directly): two alternating files
// "<viewer data folder>logs/operatorconsole_log_<n>.txt", the previous run's
// pair kept as ".backup.txt", messages tagged with the kernel thread id (the
// viewer registers no thread names) and no error history.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/lib/support/log.h"

inline constexpr char kViewerLogBaseName[] = "operatorconsole";
inline constexpr char16_t kViewerLogProgram[] = u"OperatorConsole";
inline constexpr char16_t kViewerLogVersion[] = u"2.0.0.86";
inline constexpr uint32_t kViewerLogLineLimit = 500000;
inline constexpr uint32_t kViewerLogFlags = 0;  // two alternating files, fresh at each start
inline constexpr int kViewerLogStartLevel = LOG_LEVEL_ERROR;

// GetViewerDataFolder() + "logs" ("logs" relative to the working folder when
// the data folder cannot be had).
std::string nvr_ViewerLogFolder();

// Starts the viewer's log at level 1, creating the whole folder chain first
// (the writer itself makes only the last level). The start-up sets the
// level of its options right after. 0, or -1 when the log cannot start.
[[nodiscard]] int nvr_ViewerLogInit();
