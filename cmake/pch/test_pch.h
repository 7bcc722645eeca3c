// The headers nearly every test program includes: GoogleTest and the standard headers of
// library_pch.h, compiled once as a precompiled header in test builds (NVR_COMPACT_BUILD) and
// reused by every test program (cmake/NvrPrecompiledHeaders.cmake).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library_pch.h"
