#pragma once
// The scripts' side of a document engine in the benchmarks: the settings the
// engine reads and the reports it sends, answered with fixed values so that
// only the engine's own work is timed. A benchmark adds what it needs beyond.

#include "Utils/GuileUtils/CallGuile.h"

namespace PNBench {

inline void DefineEngineScripts()
{
    PN::EvalSchemeString(R"(
        (define (call-with-handler thunk . args) (apply thunk args))
        (define (get-pref key) (if (eq? key 'auto-vertical-zoom-max) 0.0 #f))
        (define (transcode-video-pref) #t)
        (define (overview-height) 100)
        (define (meter-channel-width) 28.0)
        (define (new-document-channels) 2)
        (define (new-document-rate) 48000.0)
        (define (new-document-depth) 16)
        (define (new-document-float) #f)
        (define (seconds-to-show-on-open) 0)
        (define (zoom-centered-on-mouse) #f)
        (define (visible-area-changed . args) #t)
        (define (cursor-position-changed . args) #t)
        (define (selection-changed . args) #t)
        (define (update-progress . args) #t)
        (define (started-processing . args) #t)
        (define (finished-processing . args) #t)
    )");
}

} // namespace PNBench
