#include "relay/stored_password.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <ctime>

namespace {

// Compares two byte strings of equal length without stopping at the first
// difference, so the time taken says nothing about where they differ.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

QByteArray RandomSalt() {
    QByteArray salt(StoredPassword::kSaltSize, '\0');
    for (char& c : salt) {
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return salt;
}

bool IsHex(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

QByteArray StoredPassword::Derive(const QByteArray& clearBytes, const QByteArray& salt) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, clearBytes, salt,
                                              kIterations, kDigestSize);
}

StoredPassword StoredPassword::FromClearText(const QString& clearText) {
    const QByteArray clearBytes = clearText.toUtf8();
    StoredPassword result;
    result.salt_ = RandomSalt();
    result.digest_ = Derive(clearBytes, result.salt_);
    result.length_ = static_cast<int>(clearBytes.size());
    return result;
}

bool StoredPassword::FromStoredParts(const QString& digestHex, const QString& saltHex, int length,
                                     StoredPassword& result) {
    if (length < 0 || !IsHex(digestHex) || !IsHex(saltHex)) return false;
    const QByteArray digest = QByteArray::fromHex(digestHex.toLatin1());
    const QByteArray salt = QByteArray::fromHex(saltHex.toLatin1());
    if (digest.size() != kDigestSize || digestHex.size() != 2 * kDigestSize || salt.isEmpty() ||
        saltHex.size() != 2 * salt.size()) {
        return false;
    }
    result.digest_ = digest;
    result.salt_ = salt;
    result.length_ = length;
    return true;
}

double StoredPassword::MeasureCheckMs() {
    const StoredPassword sample = FromClearText(QStringLiteral("sample"));
#ifdef Q_OS_UNIX
    // The CPU time of this thread, so a busy machine does not inflate it.
    timespec before = {};
    timespec after = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    [[maybe_unused]] const bool matched = sample.Matches("sampl!");
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    return double(after.tv_sec - before.tv_sec) * 1000.0 +
           double(after.tv_nsec - before.tv_nsec) / 1e6;
#else
    QElapsedTimer timer;
    timer.start();
    [[maybe_unused]] const bool matched = sample.Matches("sampl!");
    return double(timer.nsecsElapsed()) / 1e6;
#endif
}

bool StoredPassword::Matches(const QByteArray& candidate) const {
    if (digest_.isEmpty()) return candidate.isEmpty();  // a default-made empty password
    // The digest is made even when the length already tells, so a refusal
    // takes as long as an acceptance.
    const QByteArray digest = Derive(candidate, salt_);
    const bool sameLength = candidate.size() == length_;
    return ConstantTimeEqual(digest, digest_) && sameLength;
}
