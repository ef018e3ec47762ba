// Placeholder until the network implementation lands: never connected.
#include "client/WirelaceClient.h"

#include <cstdlib>

namespace VymWirelace {

class WirelaceClient::Impl {};

WirelaceClient::WirelaceClient() : impl(std::make_unique<Impl>()) {}
WirelaceClient::~WirelaceClient() = default;
void WirelaceClient::SetCallbackFunctionEV(EventCallbackFunction, void*) {}
bool WirelaceClient::SetLogFileName(const wchar_t*) { return true; }
bool WirelaceClient::ConnectToServer(const wchar_t*, bool) { return false; }
bool WirelaceClient::SetApplicationName(const wchar_t*) { return false; }
bool WirelaceClient::GetDASObjectsAndTypesInternal(wchar_t***, wchar_t***, int*) { return false; }
bool WirelaceClient::OpenStream(const wchar_t*) { return false; }
bool WirelaceClient::CloseStream(const wchar_t*) { return false; }
bool WirelaceClient::SendCommandInternal(const wchar_t*, wchar_t**) { return false; }
bool WirelaceClient::DisconnectFromServer() { return true; }
bool WirelaceClient::GetClientVersionInternal(wchar_t**) { return false; }
void WirelaceClient::FreeArray(void* buffer) { std::free(buffer); }
int WirelaceClient::OutstandingBuffers() const { return 0; }

}  // namespace VymWirelace
