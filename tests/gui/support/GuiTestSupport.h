// What the desktop tests share: the toolkit started once per test program, a way to
// let the UI thread work until something holds, and PNG reading.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Serves the UI thread's events until pred holds or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000);
// Serves the UI thread's events for a while.
void PumpFor(int ms);

// Reads a PNG as top-down RGB rows of width * 3 bytes; false when it cannot.
bool ReadPngRgb(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height);
