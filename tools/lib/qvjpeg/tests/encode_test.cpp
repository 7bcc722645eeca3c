#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"
