// Exceptions that the best-effort handlers of the type import must pass on: memory
// exhaustion, a processor fault and a loader's result code end the load instead of being
// taken for one type or member that could not be converted.
#pragma once

// Called inside a catch handler: true when the exception being handled is one of those.
bool handling_fatal_exception();
