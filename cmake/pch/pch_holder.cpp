// The one source of the targets that hold the shared precompiled headers
// (cmake/NvrPrecompiledHeaders.cmake); it uses none of them itself.
int main() { return 0; }
