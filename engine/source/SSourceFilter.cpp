/*
 * Gives the filter one pin per stream, in stream order, each sharing the file.
 */
#include "engine/source/GraphFilters.h"

SSourceFilter::SSourceFilter(std::shared_ptr<SMediaFile> file) {
    for (int i = 0; i < file->StreamCount(); ++i) {
        m_pins.push_back(std::make_shared<SSourcePin>(file, i));
    }
}
