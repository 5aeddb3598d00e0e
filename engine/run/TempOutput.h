// Every output is written into a file private to this process and put in place under its
// final name only once complete: nothing half written is ever visible, a killed run leaves
// nothing behind, and of two processes writing one name each result is whole and the
// later one stands. The engine's only POSIX file calls live here (TempOutput.cpp).
//
// Where the file system allows it the file has no name at all until it is complete (an
// unnamed file in the output's folder, linked in and renamed over the final name). Where it
// does not, it carries a name of its own, ".~NAME.XXXXXX" in the same folder, removed on
// every failure; only a run killed while writing can leave such a file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "output/PngCompression.h"
#include "output/SPicture.h"
#include "output/StillFormat.h"

class STempOutput {
public:
    // Makes the private file in the folder of finalName. bUnnamed false: a named file even
    // where an unnamed one could be had. A link, a device or a pipe in the place of the
    // output is written through, as it always was: renaming would replace the link rather
    // than write where it leads.
    explicit STempOutput(std::string finalName, bool bUnnamed = true);
    // Removes the file unless it was committed.
    ~STempOutput();
    STempOutput(const STempOutput&) = delete;
    STempOutput& operator=(const STempOutput&) = delete;

    // 0 when the file is ready to be written, else why not as an errno value (also when
    // the final name may not be replaced, see WhyNotReplaceable).
    int Error() const { return m_nError; }
    // The name a writer opens (and truncates) to write the file.
    const std::string& Path() const { return m_strPath; }
    const std::string& FinalName() const { return m_strFinal; }
    // The file has a name of its own in the folder until it is committed.
    bool IsNamed() const { return m_eKind == EKind::Named; }

    // Puts the complete file in place under the final name, replacing what stood there in
    // one step. False with errno set when it cannot; the file is removed then.
    bool Commit();
    // Removes the file; nothing is left of it.
    void Discard();
    // text (a writer's message) with the file's path replaced by the final name.
    std::string NameFinal(std::string text) const;

private:
    enum class EKind { None, Unnamed, Named, Through };
    bool OpenUnnamed(const std::string& folder);
    bool OpenNamed(const std::string& folder, const std::string& name);

    std::string m_strFinal;
    std::string m_strPath;
    EKind m_eKind = EKind::None;
    int m_nFd = -1;  // the unnamed file
    int m_nError = 0;
};

// Commits outputs that belong together (the average's pair) in the order given, while
// holding a lock on the folder of the first, so that two processes committing the same
// names never leave a mix of both. On a failure the outputs not yet committed are removed;
// when some were committed before it, what stands under the failed output's final name is
// removed too (a header must not describe data that is not its own). Returns false with
// errno set and failedName naming the output that failed.
bool CommitTogether(std::initializer_list<STempOutput*> outputs, std::string& failedName);

// Why finalName may not be replaced by a finished output, as an errno value: EISDIR for a
// folder, the reason for a file the user may not write; 0 when it may. Renaming would
// replace either without asking.
int WhyNotReplaceable(const std::string& finalName);

// The frame exported into a private file, then put in place under name, whose ending picks
// the format. 1 when the still is in place, 0 otherwise (nothing left behind, errno tells
// why). std::bad_alloc passes through.
int ExportFrameAtomically(bool bMxf, const std::string& name, const SPicture& frame,
                          EPngCompression compression = EPngCompression::Default,
                          int jpegQuality = kDefaultJpegQuality);
