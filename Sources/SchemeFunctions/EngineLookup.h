#pragma once
// The engine of the document a procedure's number names: 0 the current
// document, any other number the registered document of that number. Null
// when there is none (or it has no engine yet): the procedure then does
// nothing and returns its neutral value. A number never creates, activates or
// switches a document.

namespace PN {
class WaveViewEngine;

// The document registry answers unless a test puts lookups of its own in its
// place (null functions restore the registry).
using CurrentEngineFunction = WaveViewEngine* (*)();
using EngineForDocumentFunction = WaveViewEngine* (*)(int number);
void SetDocumentEngineLookup(CurrentEngineFunction current, EngineForDocumentFunction byNumber);

WaveViewEngine* EngineForNumber(int number);

} // namespace PN
