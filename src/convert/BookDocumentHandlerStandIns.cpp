// The handlers of the book document that later work provides. Until then
// each one lets its node through unchanged and records nothing, which is
// what every one of them does for a node it does not act on.

#include "convert/BookDocument.h"

namespace convert {

// --- Frames and sections ------------------------------------------------------

bool BookDocument::SlaveFrameHandler(core::FileHandle*, uint32_t) { return true; }
bool BookDocument::FramesetHandler(core::FileHandle*, uint32_t) { return true; }
void BookDocument::FramesetEndHandler(markup::XmlWriter&, uint32_t) {}

// --- Dictionary markup ----------------------------------------------------------

bool BookDocument::DictionaryEntryHandler(core::FileHandle*, uint32_t) { return true; }
bool BookDocument::ExtSubentryHandler(core::FileHandle*, uint32_t) { return true; }
bool BookDocument::DictionaryPartFilter(core::FileHandle*, uint32_t) { return true; }
bool BookDocument::KeyElementFilter(core::FileHandle*, uint32_t) { return true; }
void BookDocument::SubentryStartHandler(core::FileHandle*, uint32_t, PositionRecord&) {}
void BookDocument::ShortPartStartHandler(core::FileHandle*, uint32_t, PositionRecord&) {}
void BookDocument::ShortPartEndHandler(core::FileHandle*, uint32_t, PositionRecord&) {}
void BookDocument::DictionaryEntryEndHandler(core::FileHandle*, uint32_t) {}
void BookDocument::ExtSubentryEndHandler(markup::XmlWriter&, uint32_t) {}
void BookDocument::ExtSubentrySpaceHandler(markup::XmlWriter&, uint32_t) {}
void BookDocument::DictionaryEntrySpaceHandler(markup::XmlWriter&, uint32_t) {}

}  // namespace convert
