// velmora.exe --replay FILE: the Touch Test playing a frame recording. A viewer beside any
// running server: no frame opened, no mouse input, nothing to a board application.
#pragma once

#include <string>

// Returns once the Touch Test has closed (Esc, or a minute after the last report); a recording
// that cannot be read or parsed is named with its line and reason in a message box.
int RunReplayViewer(const std::wstring& file);
