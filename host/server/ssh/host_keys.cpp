// The SSH host keys (see host_keys.h).
#include "server/ssh/host_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bbs::server {
namespace {

// Keeps one host key file for each entry of a fixed table. make_host_keys has libssh generate a
// key where the file is absent, exports it as text and hands it to write_private, which puts it in
// place by a rename. read_host_keys loads the files and takes each key's type and fingerprint.
// Making has to come before reading, which fails on the first file it cannot load.
struct KeyKind {
    const char* file;
    ssh_keytypes_e type;
    int bits;
};
// The order here is the order in which keys are made, read and listed. Ed25519 has one fixed size,
// so its bits are 0.
constexpr KeyKind KINDS[] = {{"ssh_host_ed25519_key", SSH_KEYTYPE_ED25519, 0},
                             {"ssh_host_rsa_key", SSH_KEYTYPE_RSA, 3072}};

// Written with its final mode from the start, and whole or not at all.
bool write_private(const std::filesystem::path& file, const std::string& text, std::string& error) {
    std::filesystem::path part = file;
    part += ".new";
    ::unlink(part.c_str());
    // O_EXCL makes the open fail if the name is taken again after the unlink, so the text goes
    // only into a file created here.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is repeated.
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete key.
    if (ok) ok = ::fsync(fd) == 0;
    // close stands before ok so that the descriptor is closed after a failed write too.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(part.c_str(), file.c_str()) == 0;
    if (!ok) {
        error = file.string() + ": " + std::strerror(errno);
        ::unlink(part.c_str());
    }
    return ok;
}

std::string fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return {};
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string out = text != nullptr ? text : "";
    ssh_string_free_char(text);
    return out;
}

} // namespace

bool make_host_keys(const std::filesystem::path& data_dir, std::vector<std::string>& made,
                    std::string& error) {
    for (const KeyKind& kind : KINDS) {
        std::filesystem::path file = data_dir / kind.file;
        std::error_code ec;
        // A key already there is kept: clients remember it and warn when it changes.
        if (std::filesystem::exists(file, ec)) continue;
        ssh_key raw = nullptr;
        if (ssh_pki_generate(kind.type, kind.bits, &raw) != SSH_OK) {
            error = std::string("cannot make the host key ") + kind.file;
            return false;
        }
        UniqueKey key(raw);
        char* text = nullptr;
        if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK) {
            error = std::string("cannot write the host key ") + kind.file;
            return false;
        }
        std::string pem = text;
        std::memset(text, 0, pem.size());
        ssh_string_free_char(text);
        if (!pem.empty() && pem.back() != '\n') pem += '\n';
        bool written = write_private(file, pem, error);
        std::fill(pem.begin(), pem.end(), '\0');
        if (!written) return false;
        made.push_back(kind.file);
    }
    return true;
}

bool read_host_keys(const std::filesystem::path& data_dir, std::vector<HostKey>& keys,
                    std::string& error) {
    // After a failure keys may hold the ones read before it, so callers go by the result.
    keys.clear();
    for (const KeyKind& kind : KINDS) {
        std::filesystem::path file = data_dir / kind.file;
        ssh_key raw = nullptr;
        if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK) {
            error = file.string() + ": not a private key libssh can read";
            return false;
        }
        HostKey key{file, ssh_key_type_to_char(ssh_key_type(raw)), fingerprint(raw),
                    UniqueKey(raw)};
        keys.push_back(std::move(key));
    }
    return true;
}

} // namespace bbs::server
