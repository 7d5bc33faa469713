// A backup file as opened: its envelope, the leading derivation read before the whole file,
// the ciphertext's base64; and, with a first byte of "P", the payload as decrypted.
#include "FuzzSupport.h"

#include "backup/BackupException.h"
#include "backup/BackupFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tallowmark;
  if (size > 0 && data[0] == 'P') {
    QByteArray buffer = fuzz::bytes(data + 1, size - 1);
    const std::string_view text(buffer.data(), size_t(buffer.size()));
    try {
      (void)backupformat::readPayload(buffer, text);
    } catch (const BackupException &) {
    }
    return 0;
  }
  QByteArray file = fuzz::bytes(data, size);
  const std::string_view text(file.data(), size_t(file.size()));
  (void)backupformat::leadingDerivation(text);
  try {
    const backupformat::Envelope envelope = backupformat::readEnvelope(text);
    (void)backupformat::decodeCiphertext(file, envelope.ciphertext);
  } catch (const BackupException &) {
  }
  return 0;
}
