// The client and server ends of the LUXI protocol over the query socket: connections with the
// fixed LUXI time-outs, the listening server, and the readers of the answers to job submission and
// job status calls.
#pragma once

#include <string>
#include <vector>

#include "Corvel/Errors.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/UDSServer.hpp"

namespace corvel {

// 180 s for each wait for input and for sending one message; the server uses the same.
const ConnectConfig& luxiClientConfig();
// The LUXI server's socket file: owned by the LUXI daemon and the daemons group, mode 0660.
const ServerConfig& luxiConnectConfig();

// Connects to the query socket within 30 s.
IOResult<Client> getLuxiClient(const std::string& path);
IOResult<Server> getLuxiServer(bool setPermissions, const std::string& path);

// Every method text, in ascending character order.
const std::vector<std::string>& allLuxiCalls();

// The answer to a job submission: one job id per job; a refused job fails with the daemon's
// reason (and a warning names the jobs accepted before it).
GenericResult<CorvelException, std::vector<JobId>> readSubmitManyJobsAnswer(const JSValue& result);
// The answer to a status query of the "status" field: the first field of each row.
GenericResult<CorvelException, std::vector<JobStatus>> readJobsStatusAnswer(const JSValue& result);

}  // namespace corvel
