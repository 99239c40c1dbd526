#include "relay/stored_password.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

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

QByteArray StoredPassword::Pbkdf2Sha256(const QByteArray& clearBytes, const QByteArray& salt,
                                        int iterations, int size) {
    // PBKDF2 (RFC 8018) with HMAC-SHA256: block i is U1 ^ U2 ^ ... ^ Uc, where
    // U1 = HMAC(password, salt + i as 4 bytes big-endian) and Uj = HMAC(password, Uj-1).
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, clearBytes);
    QByteArray key;
    for (quint32 block = 1; key.size() < size; ++block) {
        const char index[4] = {static_cast<char>(block >> 24), static_cast<char>(block >> 16),
                               static_cast<char>(block >> 8), static_cast<char>(block)};
        mac.reset();
        mac.addData(salt);
        mac.addData(index, 4);
        QByteArray u = mac.result();
        QByteArray t = u;
        char* sum = t.data();  // detached once, not per byte
        for (int i = 1; i < iterations; ++i) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            const char* next = u.constData();
            for (qsizetype j = 0; j < t.size(); ++j) sum[j] = static_cast<char>(sum[j] ^ next[j]);
        }
        key += t;
    }
    key.truncate(size);
    return key;
}

QByteArray StoredPassword::Derive(const QByteArray& clearBytes, const QByteArray& salt) {
    return Pbkdf2Sha256(clearBytes, salt, kIterations, kDigestSize);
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

bool StoredPassword::Matches(const QByteArray& candidate) const {
    if (digest_.isEmpty()) return candidate.isEmpty();  // a default-made empty password
    // The digest is made even when the length already tells, so a refusal
    // takes as long as an acceptance.
    const QByteArray digest = Derive(candidate, salt_);
    const bool sameLength = candidate.size() == length_;
    return ConstantTimeEqual(digest, digest_) && sameLength;
}
