#include "client/ceremonies/keyResults.h"

#include "client/foundation/coreResults.h"

namespace qmt {
namespace {

Result<> replaceKeyset(CoreStep& step, const GenError& failure, const GenBuffer& keyset,
                       const Trace& trace) {
  if (auto error = QMTClient::handleQMTError(failure, trace.id())) return std::unexpected(*error);
  step.storage.currentKeyset = digestData<SecretBytes>(keyset);
  return step.storage.synchronize();
}

}  // namespace

Result<> commitKeyset(CoreStep& step, const GenKeysetResult& record) {
  step.client->logTraceData(record.trace);
  return replaceKeyset(step, record.error, record.keyset, step.trace);
}

Result<> commitDeletion(CoreStep& step, const GenBoolResult& record) {
  return replaceKeyset(step, record.error, GenBuffer{}, step.trace);
}

Result<Signature> commitSignature(CoreStep& step, const GenSignResult& record) {
  step.client->logTraceData(record.trace);
  const Trace trace;
  QMT_TRY(replaceKeyset(step, record.error, record.keyset, trace));
  auto metadata = QMT_TRY(digestMetaData(record.metadata, trace));
  return Signature{digestData(record.signature), digestData(record.extra_data),
                   std::move(metadata)};
}

}  // namespace qmt
