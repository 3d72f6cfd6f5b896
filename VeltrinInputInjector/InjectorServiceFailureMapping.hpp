#pragma once

#include "InputInjectionIPC/InjectorIPCFailureCode.hpp"
#include "InputInjectionIPC/InjectorIPCResults.hpp"
#include "VeltrinInputInjector/InjectionSelfTestTypes.hpp"
#include "VeltrinInputInjector/InjectorServiceError.hpp"
#include "VeltrinInputInjector/InjectorServicePhase.hpp"

namespace veltrin {

// The failure code a refused arm or admission is answered with.
InjectorIPCFailureCode injectorIPCFailureCode(const InjectorServiceError& error);

// The failure code of a self-test that did not pass.
InjectorIPCFailureCode injectorIPCFailureCode(const InjectionSelfTestFailure& failure);

// The phase a status reply reports for the core's phase.
InjectorIPCServicePhase injectorIPCServicePhase(const InjectorServicePhase& phase);

}  // namespace veltrin
