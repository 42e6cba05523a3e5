/*
 * Carries a failing code out to an interface method's return, with the error information captured
 * when the failure arose and put back on the calling thread only when the failure is reported.
 */
#include "failure.hpp"

#include <utility>

#include "com_runtime.hpp"
#include "utf16.hpp"

namespace tolvanex::shell {

using namespace com;

Failure::Failure(HRESULT code, ComPtr<IErrorInfo> info) : code_(code), info_(std::move(info)) {}

Failure Failure::plain(HRESULT code) { return Failure(code, {}); }

Failure Failure::of_call(HRESULT code) {
    ComPtr<IErrorInfo> info;
    GetErrorInfo(0, info.put());
    return Failure(code, std::move(info));
}

Failure Failure::with_message(HRESULT code, std::string_view message) {
    const std::optional<std::u16string> text = utf16_from_utf8(message);
    // Falls back to a bare code when the message is not valid UTF-8 or RoOriginateErrorW
    // originated nothing; otherwise of_call picks up the information it left on this thread.
    if (!text || !RoOriginateErrorW(code, static_cast<UINT>(text->size()), text->data())) return plain(code);
    return of_call(code);
}

HRESULT Failure::report() {
    if (info_) SetErrorInfo(0, info_.get());
    return code_;
}

HRESULT report(Result<void> result) { return result ? S_OK : result.error().report(); }

}  // namespace tolvanex::shell
