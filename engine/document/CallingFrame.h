// Which install's frame the current thread is processing: set by the document's frame
// callback for the length of one frame, so that what the frame does can be checked
// against the install that is current now.
#pragma once

#include <cstdint>

class SCallingFrame {
public:
    explicit SCallingFrame(uint64_t generation);
    ~SCallingFrame();
    SCallingFrame(const SCallingFrame&) = delete;
    SCallingFrame& operator=(const SCallingFrame&) = delete;
};

// The generation of the install whose frame this thread is processing; 0 outside one.
uint64_t CallingGeneration();
