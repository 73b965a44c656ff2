// Build-time generator: writes a C++ source that holds the page's files Brotli-compressed
// (quality 11), their sizes and types, the SHA-256 digest of the script, the default window icon
// with the tray's smaller renderings of it and the updater's public key, as defined by
// config/embedded_files.hpp. Or, given --scripts-header, writes only a header of the scripts the
// shells inject into the page, each a std::string_view constant: the file's text without its
// leading comment lines (its documentation, which the page never needs).
//
//   embed_assets --output FILE.cpp
//                --asset URL_PATH MIME FILE ...   one per page file, in table order
//                --digest URL_PATH                the asset whose digest is recorded
//                --icon FILE                      32 x 32 RGBA pixels (4,096 bytes)
//                --tray-icon SIZE FILE ...        SIZE x SIZE RGBA pixels, smallest first
//                --pubkey FILE                    the minisign public key file
//   embed_assets --scripts-header FILE.hpp
//                --script NAME FILE ...           one constant cv::page_scripts::NAME per script
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kIconBytes = size_t{32} * 32 * 4;

struct Asset {
  std::string path, mime, file;
  std::string data, compressed;
};

struct TrayIcon {
  int size = 0;
  std::string file, rgba;
};

struct Script {
  std::string name, file;
};

struct Options {
  std::string output, digest_path, icon_file, pubkey_file;
  std::vector<Asset> assets;
  std::vector<TrayIcon> tray_icons;
  std::string scripts_header;
  std::vector<Script> scripts;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) die("cannot read " + name);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) die("cannot read " + name);
  return data;
}

bool is_identifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

Options parse_options(int argc, char** argv) {
  Options o;
  auto need = [&](int i, int count) {
    if (i + count >= argc) die(std::string("missing values after ") + argv[i]);
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--output") {
      need(i, 1);
      o.output = argv[++i];
    } else if (arg == "--asset") {
      need(i, 3);
      Asset a;
      a.path = argv[i + 1];
      a.mime = argv[i + 2];
      a.file = argv[i + 3];
      i += 3;
      for (const Asset& other : o.assets)
        if (other.path == a.path) die("asset given twice: " + a.path);
      o.assets.push_back(std::move(a));
    } else if (arg == "--digest") {
      need(i, 1);
      o.digest_path = argv[++i];
    } else if (arg == "--icon") {
      need(i, 1);
      o.icon_file = argv[++i];
    } else if (arg == "--tray-icon") {
      need(i, 2);
      TrayIcon t;
      t.size = std::atoi(argv[i + 1]);
      t.file = argv[i + 2];
      i += 2;
      if (t.size <= 0 || t.size >= 32)
        die(std::string("tray icon size must be below 32: ") + argv[i - 1]);
      if (!o.tray_icons.empty() && o.tray_icons.back().size >= t.size)
        die("tray icons must be given smallest first");
      o.tray_icons.push_back(std::move(t));
    } else if (arg == "--pubkey") {
      need(i, 1);
      o.pubkey_file = argv[++i];
    } else if (arg == "--scripts-header") {
      need(i, 1);
      o.scripts_header = argv[++i];
    } else if (arg == "--script") {
      need(i, 2);
      Script script{argv[i + 1], argv[i + 2]};
      i += 2;
      if (!is_identifier(script.name)) die("a script's name must be a C++ name: " + script.name);
      for (const Script& other : o.scripts)
        if (other.name == script.name) die("script given twice: " + script.name);
      o.scripts.push_back(std::move(script));
    } else {
      die("unknown argument " + arg);
    }
  }
  if (!o.scripts_header.empty() || !o.scripts.empty()) {
    if (o.scripts_header.empty() || o.scripts.empty() || !o.output.empty() || !o.assets.empty())
      die("--scripts-header goes with --script alone");
    return o;
  }
  if (o.output.empty() || o.assets.empty() || o.digest_path.empty() || o.icon_file.empty() ||
      o.pubkey_file.empty())
    die("--output, --asset, --digest, --icon and --pubkey are required");
  return o;
}

std::string brotli_compress(const std::string& data, bool text) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) die("input too large to compress");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("Brotli compression failed");
  out.resize(size);

  // The program trusts these bytes when it serves them: check that they give the input back.
  std::string back(data.size(), '\0');
  size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != data.size() || back != data)
    die("Brotli output does not decompress to its input");
  return out;
}

std::string base64(const std::string& data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return "'sha256-" + base64(std::string(reinterpret_cast<char*>(digest), sizeof digest)) + "'";
}

// A C++ string literal of any bytes.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?' could start a trigraph
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_array(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n\n";
}

std::string generate(const Options& o, const std::string& digest, const std::string& icon,
                     const std::string& pubkey) {
  std::ostringstream out;
  out << "// Generated by tools/embed_assets at build time; do not edit.\n"
         "#include \"config/embedded_files.hpp\"\n\n"
         "namespace cv::embedded {\nnamespace {\n\n";
  for (size_t i = 0; i < o.assets.size(); ++i)
    write_array(out, "kFile" + std::to_string(i), o.assets[i].compressed);
  write_array(out, "kIcon", icon);
  for (const TrayIcon& t : o.tray_icons)
    write_array(out, "kTrayIcon" + std::to_string(t.size), t.rgba);
  out << "const TrayIcon kTrayIcons[] = {\n";
  for (const TrayIcon& t : o.tray_icons)
    out << "    {" << t.size << ", kTrayIcon" << t.size << "},\n";
  out << "    {32, kIcon},\n};\n\n";
  out << "const File kFiles[] = {\n";
  for (size_t i = 0; i < o.assets.size(); ++i) {
    const Asset& a = o.assets[i];
    out << "    {" << literal(a.path) << ", " << literal(a.mime) << ", kFile" << i
        << ", sizeof kFile" << i << ", " << a.data.size() << "u},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "std::span<const File> page_files() { return kFiles; }\n"
         "std::string_view script_digest() { return "
      << literal(digest)
      << "; }\n"
         "std::span<const uint8_t> icon_rgba() { return kIcon; }\n"
         "std::span<const TrayIcon> tray_icons() { return kTrayIcons; }\n"
         "std::string_view updater_pubkey() { return "
      << literal(pubkey) << "; }\n\n}  // namespace cv::embedded\n";
  return out.str();
}

// A script's text: the file without the lines at its top that begin with "//".
std::string script_text(const std::string& file) {
  std::string text = read_file(file);
  size_t start = 0;
  while (text.compare(start, 2, "//") == 0) {
    size_t end = text.find('\n', start);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return text.substr(start);
}

std::string generate_scripts_header(const Options& o) {
  std::ostringstream out;
  out << "// Generated by tools/embed_assets at build time; do not edit.\n"
         "// The scripts the shells inject into the page, from ui/bridge/.\n"
         "#pragma once\n\n#include <string_view>\n\nnamespace cv::page_scripts {\n\n";
  // Each constant is named as its script file, not as a constant of the code.
  for (const Script& s : o.scripts)
    out << "// NOLINTNEXTLINE(readability-identifier-naming)\n"
        << "inline constexpr std::string_view " << s.name << " = " << literal(script_text(s.file))
        << ";\n\n";
  out << "}  // namespace cv::page_scripts\n";
  return out.str();
}

// Replaces the output in one step, so that a failed run never leaves half a source behind.
void write_output(const std::string& name, const std::string& text) {
  std::string temp = name + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) die("cannot write " + temp);
  }
  std::error_code ec;
  std::filesystem::rename(temp, name, ec);
  if (ec) die("cannot write " + name + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) die("libsodium cannot start");
  Options o = parse_options(argc, argv);
  if (!o.scripts_header.empty()) {
    write_output(o.scripts_header, generate_scripts_header(o));
    return 0;
  }

  std::optional<std::string> digest;
  for (Asset& a : o.assets) {
    a.data = read_file(a.file);
    a.compressed = brotli_compress(a.data, a.mime.rfind("text/", 0) == 0);
    if (a.path == o.digest_path) digest = sha256_source(a.data);
  }
  if (!digest) die("--digest names no asset: " + o.digest_path);

  auto read_icon = [](const std::string& file, size_t bytes) {
    std::string icon = read_file(file);
    if (icon.size() != bytes)
      die(file + " holds " + std::to_string(icon.size()) + " bytes, not " + std::to_string(bytes));
    return icon;
  };
  std::string icon = read_icon(o.icon_file, kIconBytes);
  for (TrayIcon& t : o.tray_icons)
    t.rgba = read_icon(t.file, static_cast<size_t>(t.size) * t.size * 4);

  write_output(o.output, generate(o, *digest, icon, base64(read_file(o.pubkey_file))));
  return 0;
}
