// The AVI writer as the document uses it. The writer's own header declares the bitmap
// header of the AVI layer, which the frame source declares as well, so only AviOutput.cpp
// includes it.
#pragma once

#include <cstdint>
#include <string>

#include "SImage.h"

class SAviWriter;

// Creates the file; throws the writer's text (a const char*) when it cannot.
SAviWriter* OpenAviWriter(const std::string& name, double rate);
bool AviWritePixels(SAviWriter* writer, int32_t width, int32_t height, const uint8_t* pixels);
bool AviWriteImage(SAviWriter* writer, const SImage* image);
int32_t AviFramesHandedOver(const SAviWriter* writer);
// The user cancelled the compression choice: the run is to end, and closing removes the file.
bool AviWriterCancelled(const SAviWriter* writer);
// Completes the file and deletes the writer; true when the file is complete. error gets the
// first failure (file and reason), if any.
bool CloseAviWriter(SAviWriter* writer, std::string* error);
// Why the last AVI call on this thread failed, naming the file; empty when unknown.
std::string LastAviError();
