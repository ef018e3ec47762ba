/*
 * Turns strings and vectors into the raw pointers the client takes, and copies what it hands out
 * into standard containers before giving the buffers back. A false from the client goes back to
 * the caller as it is. The functions for several commands share TextPointers, which builds the
 * pointer array and sizes the in-flight entries; PrepareSendCommands must come before
 * WritePreparedCommand, on the same vector.
 */
#include "client/WirelaceWrappers.h"

bool GetDASObjectsAndTypes(VymWirelace::WirelaceClient& client, std::vector<std::wstring>& names,
                           std::vector<std::wstring>& types) {
    names.clear();
    types.clear();
    wchar_t** nameArray = nullptr;
    wchar_t** typeArray = nullptr;
    // With a count of 0 or below the loop makes no pass and both lists stay empty.
    int count = -1;
    if (!client.GetDASObjectsAndTypesInternal(&nameArray, &typeArray, &count)) return false;
    for (int i = 0; i < count; ++i) {
        // Each text is copied before its buffer is freed, and the outer arrays go last because the
        // loop reads its pointers from them. Two objects take six FreeArray calls: four texts and
        // two arrays.
        names.emplace_back(nameArray[i]);
        client.FreeArray(nameArray[i]);
        types.emplace_back(typeArray[i]);
        client.FreeArray(typeArray[i]);
    }
    client.FreeArray(nameArray);
    client.FreeArray(typeArray);
    return true;
}

bool SendCommand(VymWirelace::WirelaceClient& client, const std::wstring& command,
                 std::wstring& reply) {
    reply.clear();
    wchar_t* replyBuffer = nullptr;
    if (!client.SendCommandInternal(command.c_str(), &replyBuffer)) return false;
    // A null buffer on success leaves reply empty, as cleared above.
    if (replyBuffer) {
        reply = replyBuffer;
        client.FreeArray(replyBuffer);
    }
    return true;
}

bool BeginSendCommand(VymWirelace::WirelaceClient& client, const std::wstring& command,
                      VymWirelace::CommandInFlight& inFlight, VymWirelace::WriteWait wait) {
    return client.BeginCommandInternal(command.c_str(), inFlight, wait);
}

bool FinishSendCommand(VymWirelace::WirelaceClient& client, VymWirelace::CommandInFlight& inFlight,
                       std::wstring& reply) {
    // The status is dropped here, so true means only that a reply came, even one whose status is 1
    // (failed).
    int status = 0;
    return FinishSendCommand(client, inFlight, reply, status);
}

bool FinishSendCommand(VymWirelace::WirelaceClient& client, VymWirelace::CommandInFlight& inFlight,
                       std::wstring& reply, int& status) {
    reply.clear();
    wchar_t* replyBuffer = nullptr;
    if (!client.FinishCommandInternal(inFlight, &replyBuffer, &status)) return false;
    if (replyBuffer) {
        reply = replyBuffer;
        client.FreeArray(replyBuffer);
    }
    return true;
}

namespace {

// The pointers refer into commands, in the same order, so that vector must stay alive and
// unchanged while they are used.
std::vector<const wchar_t*> TextPointers(const std::vector<std::wstring>& commands,
                                         std::vector<VymWirelace::CommandInFlight>& inFlight) {
    std::vector<const wchar_t*> texts;
    texts.reserve(commands.size());
    for (const std::wstring& command : commands) texts.push_back(command.c_str());
    // Clearing first destroys the old entries, which ends the wait for any reply not yet taken;
    // resize alone would keep them.
    inFlight.clear();
    inFlight.resize(commands.size());
    return texts;
}

}  // namespace

bool BeginSendCommands(VymWirelace::WirelaceClient& client,
                       const std::vector<std::wstring>& commands, const RunGate& proceed,
                       std::vector<VymWirelace::CommandInFlight>& inFlight,
                       VymWirelace::WriteWait wait) {
    const auto texts = TextPointers(commands, inFlight);
    return client.BeginCommandsInternal(texts.data(), static_cast<int>(texts.size()), proceed,
                                        inFlight.data(), wait);
}

bool PrepareSendCommands(VymWirelace::WirelaceClient& client,
                         const std::vector<std::wstring>& commands, const RunGate& proceed,
                         std::vector<VymWirelace::CommandInFlight>& inFlight) {
    const auto texts = TextPointers(commands, inFlight);
    return client.PrepareCommandsInternal(texts.data(), static_cast<int>(texts.size()), proceed,
                                          inFlight.data());
}

bool WritePreparedCommand(VymWirelace::WirelaceClient& client,
                          std::vector<VymWirelace::CommandInFlight>& inFlight) {
    // front() on an empty vector is undefined, hence the test before it. Only the first command is
    // written here, and that write may wait up to the reply timeout.
    return !inFlight.empty() && client.WritePreparedCommandInternal(inFlight.front());
}

std::wstring GetClientVersionString(VymWirelace::WirelaceClient& client) {
    wchar_t* version = nullptr;
    if (!client.GetClientVersionInternal(&version)) return std::wstring();
    // A wstring must not be built from a null pointer, so null becomes empty text.
    std::wstring text = version ? version : L"";
    client.FreeArray(version);
    return text;
}
