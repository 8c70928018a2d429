#pragma once
// Minisign keys and signatures made at test time with the system's minisign program, in the base64
// forms the application takes them (the public-key file for the build setting, the signature file as
// feeds carry it), and rewrites of a signature for the refusal cases.

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace velkaris::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// The trusted comment of a genuine release: "velkaris VERSION TARGET-ARCH".
inline std::string release_comment(std::string_view version = "0.3.0", std::string_view platform = "linux-x86_64") {
  return "velkaris " + std::string(version) + " " + std::string(platform);
}

// A key pair without a password in its own folder below `dir`.
class Signer {
 public:
  Signer(const std::filesystem::path& dir, std::string name) : dir_(dir / name) {
    std::filesystem::create_directories(dir_);
    run("minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string());
  }

  // The build setting's form: base64 of the whole public-key file.
  std::string public_key() const { return base64(read_file(dir_ / "key.pub")); }

  // The feed's form: base64 of the whole signature file of `bytes`, prehashed, with the trusted comment
  // a genuine release carries (`release_comment`).
  std::string sign(std::string_view bytes, std::string_view comment = release_comment()) const {
    return sign_with(bytes, std::string(" -t '") + std::string(comment) + "'");
  }
  // The same in minisign's legacy form (over the file itself), which the updater refuses.
  std::string sign_legacy(std::string_view bytes, std::string_view comment = release_comment()) const {
    return sign_with(bytes, std::string(" -l -t '") + std::string(comment) + "'");
  }


 private:
  std::string sign_with(std::string_view bytes, const std::string& options) const {
    const auto file = dir_ / "signed";
    write_file(file, bytes);
    run("minisign -S -s " + (dir_ / "key.sec").string() + " -m " + file.string() + " -x " +
        (dir_ / "signed.minisig").string() + options);
    return base64(read_file(dir_ / "signed.minisig"));
  }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }

  std::filesystem::path dir_;
};

// The signature (base64 of the file) with its four lines changed by `edit`, in the same form.
inline std::string rewrite_signature(std::string_view signature, const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines;
  std::string text = unbase64(signature);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  edit(lines);
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return base64(joined);
}

// The signature with the key id in its second line replaced by the one of `key` (a public key in the
// build setting's form).
inline std::string with_key_id_of(std::string_view signature, std::string_view key) {
  const std::string key_file = unbase64(key);
  const std::string key_line = key_file.substr(key_file.find('\n') + 1, 56);
  const std::string key_id = unbase64(key_line).substr(2, 8);
  return rewrite_signature(signature, [&](std::vector<std::string>& lines) {
    std::string raw = unbase64(lines[1]);
    raw.replace(2, 8, key_id);
    lines[1] = base64(raw);
  });
}

}  // namespace velkaris::testing
