#pragma once

#include <QByteArray>
#include <QString>

// The sender password as the relay keeps it: never the clear text, but a
// salted PBKDF2-HMAC-SHA256 digest together with the password's length in
// bytes. The length is what the handshake waits for before it decides; the
// digest is what it compares, in constant time.
class StoredPassword {
public:
    // Iterations of PBKDF2 for every digest the relay makes (one when built
    // for fuzzing, where thousands of handshakes run each second).
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    static constexpr int kIterations = 1;
#else
    static constexpr int kIterations = 10000;
#endif
    static constexpr int kSaltSize = 16;
    static constexpr int kDigestSize = 32;

    // The empty password (length 0), without a digest.
    StoredPassword() = default;

    // The stored form of clearText (UTF-8 bytes) with a fresh random salt.
    static StoredPassword FromClearText(const QString& clearText);
    // The stored form from its parts (hex text as written by the settings);
    // false when they do not make a valid stored form.
    static bool FromStoredParts(const QString& digestHex, const QString& saltHex, int length,
                                StoredPassword& result);

    // Number of bytes the password has.
    int Length() const {
        return length_;
    }
    // True when candidate is exactly the password, byte for byte.
    bool Matches(const QByteArray& candidate) const;

    QString DigestHex() const {
        return QString::fromLatin1(digest_.toHex());
    }
    QString SaltHex() const {
        return QString::fromLatin1(salt_.toHex());
    }

    // PBKDF2-HMAC-SHA256 of clearBytes with salt: size bytes of key.
    static QByteArray Pbkdf2Sha256(const QByteArray& clearBytes, const QByteArray& salt,
                                   int iterations, int size);

private:
    static QByteArray Derive(const QByteArray& clearBytes, const QByteArray& salt);

    QByteArray digest_;
    QByteArray salt_;
    int length_ = 0;
};
