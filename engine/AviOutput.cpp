/*
 * Forwards each call of the document to the SAviWriter behind the pointer, so that callers get by
 * with a forward declaration.
 */
#include "AviOutput.h"

#include "SAviWriter.h"

// The caller owns the bare pointer; nothing here frees it until CloseAviWriter is called.
SAviWriter* OpenAviWriter(const std::string& name, double rate) {
    return new SAviWriter(name.c_str(), rate);
}

bool AviWritePixels(SAviWriter* writer, int32_t width, int32_t height, const uint8_t* pixels) {
    return writer->WritePixels(width, height, pixels);
}

bool AviWriteImage(SAviWriter* writer, const SImage* image) {
    return writer->WriteFrame(image);
}

int32_t AviFramesHandedOver(const SAviWriter* writer) {
    return writer->m_nFrames;
}

bool AviWriterCancelled(const SAviWriter* writer) {
    return writer->Cancelled();
}

bool CloseAviWriter(SAviWriter* writer, std::string* error) {
    return writer->Close(error);
}

std::string LastAviError() {
    return AviLastError();
}
