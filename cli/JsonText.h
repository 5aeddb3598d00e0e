// Text for molvane-cli's JSON lines.
#pragma once

#include <string>

// A JSON string literal of text (UTF-8 passes through; control characters are escaped).
std::string JsonString(const std::string& text);
