/*
 * Finds the engine for a document number through two replaceable function pointers, each giving
 * way to the document registry while it is null.
 */
#include "SchemeFunctions/EngineLookup.h"

#include "WinInterface/DocumentRegistry.h"

#include <atomic>

namespace PN {
namespace {
std::atomic<CurrentEngineFunction> gCurrent{nullptr};
std::atomic<EngineForDocumentFunction> gByNumber{nullptr};
} // namespace

void SetDocumentEngineLookup(CurrentEngineFunction current, EngineForDocumentFunction byNumber)
{
    gCurrent = current;
    gByNumber = byNumber;
}

WaveViewEngine* EngineForNumber(int number)
{
    if (number == 0) {
        // Read once into a local, so a reset cannot fall between test and call.
        CurrentEngineFunction current = gCurrent;
        return current ? current() : CurrentEngine();
    }
    EngineForDocumentFunction byNumber = gByNumber;
    return byNumber ? byNumber(number) : EngineForDocument(number);
}

} // namespace PN
