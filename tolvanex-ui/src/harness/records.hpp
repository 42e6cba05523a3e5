#pragma once
// The harness modes' records, one of which an App may hold. Their contents come with the modes.

namespace tolvanex {

struct DiagnosticState {};
struct BenchmarkState {};
struct SessionProbe {};

}  // namespace tolvanex
