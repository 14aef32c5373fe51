#include "server/ClientServer.h"

#include <new>

#include "crypto/CCryptoProvider.h"
#include "foundation/CLogFile.h"
#include "processing/TransactionQueue.h"
#include "server/ClientSession.h"

ClientServer::ClientServer() : ClientServer(ClientServerSetup{}) {}

ClientServer::ClientServer(const ClientServerSetup& setup) : setup_(setup)
{
    SetMaxConnections(kMaxClients);
}

ClientServer::~ClientServer()
{
    GoingOffline = true;
    StopAcceptThread();
    // The sessions end on GoingOffline within one receive wait (or their
    // current send's time-out); they use this object until then.
    WaitForConnectionThreads();
}

int ClientServer::Start(int port)
{
    const int listened = Listen(port);
    if (listened != kListenOk)
        return listened;
    return StartAcceptThread();
}

CCryptoProvider& ClientServer::Crypto() const
{
    return setup_.crypto != nullptr ? *setup_.crypto : GetCryptoProvider();
}

TransactionQueue& ClientServer::Queue() const
{
    return setup_.queue != nullptr ? *setup_.queue : GetTransactionQueue();
}

CLogFile& ClientServer::Log() const
{
    return setup_.log != nullptr ? *setup_.log : GetLogFile();
}

TcpConnection* ClientServer::CreateConnection()
{
    return new (std::nothrow) ClientSession(*this);
}

void ClientServer::DeleteConnection(TcpConnection* connection)
{
    delete connection;
}
