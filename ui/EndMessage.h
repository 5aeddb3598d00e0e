// The window's end messages say one way where their files are, on a line of their own:
// "Written to" the still, the first and last stills of a sequence, the AVI file, the
// .dim/.ima pair. The command line prints the engine's texts as they are.
#pragma once

#include <string>

struct SRunRecord;

// text with the names of the outputs of record's run added where text is the message of a
// run's end (or of a snapshot) that wrote them; text unchanged otherwise.
std::string NameTheOutputs(const std::string& text, const SRunRecord& record);
