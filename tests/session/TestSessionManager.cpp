// A minimal X session manager (XSMP over ICE) for tests: it accepts clients, and on the line
// "shutdown" on its standard input asks each of them to save before a logoff (SaveYourself with
// shutdown, any interaction allowed), then tells them to die unless one cancelled the shutdown. It
// prints what happens, one event a line, on standard output; the first line is
// "SESSION_MANAGER=<address>" for the clients' environment.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// One accepted ICE connection. sms stays null until NewClient runs. Entries are appended in main
// and never erased; gone marks those whose connection has been closed, and ice must not be used
// after that.
struct Client
{
    SmsConn sms = nullptr;
    IceConn ice = nullptr;
    bool registered = false;
    bool cancelled = false;
    bool gone = false;
    bool initialSave = false; // the save every new client is sent, not the logoff's
};

std::vector<Client> clients;

// Flushed after each line, because standard output to a pipe is block-buffered and a waiting test
// would not see the event.
void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Null when no entry holds sms. Appending to clients can move the entries, so the pointer must not
// be kept.
Client* Find(SmsConn sms)
{
    for (Client& c : clients)
        if (c.sms == sms)
            return &c;
    return nullptr;
}

// previousId is null for a new client and is freed here. The client gets a fresh id either way,
// and the reply must go out before the SaveYourself. Returning 0 would tell SMlib that previousId
// is not valid.
Status RegisterClient(SmsConn sms, SmPointer, char* previousId)
{
    char* id = SmsGenerateClientID(sms);
    SmsRegisterClientReply(sms, id);
    std::free(id);
    std::free(previousId);
    if (Client* c = Find(sms)) {
        c->registered = true;
        // A new client is asked to save its state once, locally and without interaction.
        c->initialSave = true;
        SmsSaveYourself(sms, SmSaveLocal, False, SmInteractStyleNone, False);
    }
    Say("registered");
    return 1;
}

void InteractRequest(SmsConn sms, SmPointer, int)
{
    Say("interact-request");
    SmsInteract(sms);
}

void InteractDone(SmsConn sms, SmPointer, Bool cancelShutdown)
{
    Say(std::string("interact-done cancel=") + (cancelShutdown ? "1" : "0"));
    // Kept once set, so that a later interaction ending without a cancel does not undo an earlier
    // one.
    if (Client* c = Find(sms))
        c->cancelled = c->cancelled || cancelShutdown;
}

void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void Phase2Request(SmsConn sms, SmPointer)
{
    SmsSaveYourselfPhase2(sms);
}

// Answers either the save sent on registration or the logoff's. initialSave tells them apart, so
// "shutdown" should be sent only after "ready", or the first answer counts as the initial save. A
// logoff without interaction prints save-yourself, save-yourself-done success=1, die. Only this
// client's own cancelled flag decides between die and shutdown-cancelled.
void SaveYourselfDone(SmsConn sms, SmPointer, Bool success)
{
    Client* c = Find(sms);
    if (c != nullptr && c->initialSave) {
        c->initialSave = false;
        SmsSaveComplete(sms);
        Say("ready");
        return;
    }
    Say(std::string("save-yourself-done success=") + (success ? "1" : "0"));
    if (c != nullptr && c->cancelled) {
        SmsShutdownCancelled(sms);
        Say("shutdown-cancelled");
    } else {
        SmsDie(sms);
        Say("die");
    }
}

// SmsCleanUp comes before the ICE close because it still uses that connection. With shutdown
// negotiation off, IceCloseConnection closes at once instead of asking the peer first. This runs
// inside IceProcessMessages, and gone keeps main's loop from closing the connection again.
void CloseConnection(SmsConn sms, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    if (Client* c = Find(sms)) {
        IceConn ice = c->ice;
        c->gone = true;
        SmsCleanUp(sms);
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
    }
    Say("closed");
}

// SMlib hands over the array and the properties in it, so both are freed. Nothing is stored, which
// is why GetProperties returns none.
void SetProperties(SmsConn, SmPointer, int count, SmProp** props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void DeleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void GetProperties(SmsConn sms, SmPointer)
{
    SmsReturnProperties(sms, 0, nullptr);
}

// SMlib calls this when a client starts the session protocol. Each callback set here also needs
// its bit in *mask. Returning 1 accepts the client.
Status NewClient(SmsConn sms, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = RegisterClient;
    callbacks->interact_request.callback = InteractRequest;
    callbacks->interact_done.callback = InteractDone;
    callbacks->save_yourself_request.callback = SaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = Phase2Request;
    callbacks->save_yourself_done.callback = SaveYourselfDone;
    callbacks->close_connection.callback = CloseConnection;
    callbacks->set_properties.callback = SetProperties;
    callbacks->delete_properties.callback = DeleteProperties;
    callbacks->get_properties.callback = GetProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    clients.back().sms = sms;
    return 1;
}

// Clients of this test run on the same machine under the same user.
Bool AnyHost(char*)
{
    return True;
}

// ICElib's default handler exits the process. Returning instead lets IceProcessMessages report the
// error, so one lost client does not end the manager.
void IgnoreIoError(IceConn) {}

} // namespace

int main()
{
    char error[256] = {};
    if (!SmsInitialize("vantrel-test", "1.0", NewClient, nullptr, AnyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    IceSetIOErrorHandler(IgnoreIoError);
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], AnyHost);
    char* ids = IceComposeNetworkIdList(count, listeners);
    Say(std::string("SESSION_MANAGER=") + ids);
    std::free(ids);

    std::string input;
    for (;;) {
        // Rebuilt on each pass: entry 0 is standard input, 1 to count are the listeners, then come
        // the clients not yet gone. Positions differ from those in clients: with count 2 and
        // clients[0] gone, clients[1] is at fds[3].
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (const Client& c : clients)
            if (!c.gone)
                fds.push_back({IceConnectionNumber(c.ice), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            return 1;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return 0; // the test has gone
            input.append(buffer, static_cast<size_t>(n));
            // A read can end in mid-line, so the rest stays in input: "shut" and then "down\n"
            // make one command. continue still runs the erase, which drops other lines.
            for (size_t eol; (eol = input.find('\n')) != std::string::npos; input.erase(0, eol + 1)) {
                if (input.compare(0, eol, "shutdown") != 0)
                    continue;
                for (Client& c : clients)
                    if (c.registered && !c.gone)
                        SmsSaveYourself(c.sms, SmSaveBoth, True, SmInteractStyleAny, False);
                Say("save-yourself");
            }
        }
        for (int i = 0; i < count; ++i) {
            if (!(fds[1 + i].revents & POLLIN))
                continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(listeners[i], &status);
            if (ice == nullptr)
                continue;
            clients.push_back({});
            clients.back().ice = ice;
            // Finish the connection's set-up before anything else.
            while (IceConnectionStatus(ice) == IceConnectPending) {
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            }
            if (IceConnectionStatus(ice) != IceConnectAccepted) {
                clients.back().gone = true;
                IceCloseConnection(ice);
            }
        }
        for (size_t k = 0; k < clients.size(); ++k) {
            Client& c = clients[k];
            if (c.gone)
                continue;
            // Find this client's entry among the polled descriptors.
            for (size_t f = 1 + static_cast<size_t>(count); f < fds.size(); ++f) {
                if (fds[f].fd != IceConnectionNumber(c.ice) || !(fds[f].revents & (POLLIN | POLLHUP)))
                    continue;
                if (IceProcessMessages(c.ice, nullptr, nullptr) == IceProcessMessagesIOError) {
                    // CloseConnection may already have closed it during the call. sms is null if
                    // the connection broke before NewClient ran.
                    if (!clients[k].gone) {
                        clients[k].gone = true;
                        if (clients[k].sms != nullptr)
                            SmsCleanUp(clients[k].sms);
                        IceCloseConnection(clients[k].ice);
                        Say("gone");
                    }
                }
                // c.ice may be closed by now, so the loop must not go on to read its descriptor
                // again.
                break;
            }
        }
    }
}
