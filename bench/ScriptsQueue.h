#pragma once
// The main thread of a benchmark that drives the scripts' procedures: a call
// queue standing in for the GUI's run loop, and the whole corvel-primitive
// module with the scripts' "call-with-handler", made once per process, with
// the benchmark's own Scheme definitions. The log is silenced.

#include "Bindings/RegisterProcedures.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include <libguile.h>

#include <string>

namespace PNBench {

inline PN::GuiCallQueue& ScriptsMainQueue(const char* definitions)
{
    static PN::GuiCallQueue* queue = [definitions] {
        PN::SetLogSink([](PN::LogLevel, const std::string&) {});
        auto* q = new PN::GuiCallQueue;
        PN::InstallMainRunLoop([q](const boost::function<void()>& pass) { q->Push(pass); });
        PN::WithGuile([definitions] {
            PN::RegisterCorvelPrimitiveProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
            scm_c_eval_string("(define (call-with-handler procedure . arguments) (apply procedure arguments))");
            scm_c_eval_string(definitions);
        });
        return q;
    }();
    return *queue;
}

} // namespace PNBench
