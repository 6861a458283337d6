/*
 * Builds an imported package's document as plain text and then swaps the relative paths in it for
 * absolute ones. `writeMaterialAsset` overwrites its buffer, opens and closes one asset after
 * another around their parameters, and splices in what stands between the root tags of the
 * material and light files. `replacePackagePaths` is a separate pass over the finished text, so it
 * also reaches paths that came in with those spliced files. The functions share no state, but both
 * steps rely on `escapeXmlText`, because paths are matched in their escaped form.
 */
#include "app/network/quasel_material_asset.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <unordered_map>

namespace {

void appendVector(QByteArray& out, float x, float y, float z) {
  char text[160];
  std::snprintf(text, sizeof text, "<x>%f</x><y>%f</y><z>%f</z>", double(x), double(y), double(z));
  out += text;
}

// One `parameter` with its `value` line; `value` is written as given.
void appendParameter(QByteArray& out, const char* name, const char* type, const QByteArray& value) {
  out += "     <parameter handler=\"default\" label=\"";
  out += name;
  out += "\" name=\"";
  out += name;
  out += "\" listType=\"none\" type=\"";
  out += type;
  out += "\">\n      <value>";
  out += value;
  out += "</value>\n     </parameter>\n";
}

// Leaves the asset open inside its parameter list: the caller appends the parameters and must then
// call `endAsset`, or the next asset would be nested in this one.
void beginAsset(QByteArray& out, const char* url, const char* plugin) {
  out += " <Asset renderer=\"zorv\" url=\"";
  out += url;
  out += "\" type=\"\" layout=\"\">\n  <plugin>\n   <zorvplugin name=\"";
  out += plugin;
  out += "\" type=\"\" version=\"15\">\n    <parameters>\n";
}

void endAsset(QByteArray& out) { out += "    </parameters>\n   </zorvplugin>\n  </plugin>\n </Asset>\n"; }

QByteArray vectorText(float x, float y, float z) {
  QByteArray text;
  appendVector(text, x, y, z);
  return text;
}

void appendInnerContent(QByteArray& out, const std::string& path) {
  if (path.empty()) return;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  static const QByteArray kStart("<zvmat>"), kEnd("</zvmat>");
  // Takes the first opening tag and the last closing tag, and drops both, since the content goes
  // inside the root element already being written. The opening tag is 7 bytes long: with it at 0
  // and the closing tag at 20, the 13 bytes from 7 to 19 are copied.
  const int start = bytes.indexOf(kStart);
  const int end = bytes.lastIndexOf(kEnd);
  if (start < 0 || end < 0) return;
  const int from = start + kStart.size();
  if (end > from) out += bytes.mid(from, end - from);
}

}  // namespace

std::string escapeXmlText(const std::string& text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Each input character is handled once, so the ampersand of an entity just written is not
    // escaped again. With `quote` 0, both kinds of quote pass unchanged.
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (quote && c == quote) out += quote == '"' ? "&quot;" : "&apos;";
    else out += c;
  }
  return out;
}

void writeMaterialAsset(QByteArray& out, const std::string& geometryFile, const std::string& materialFile,
                        const std::string& lightFile, bool zUp, const float pivot[3]) {
  out = "<zvmat>\n";
  beginAsset(out, "/unitsInfo", "SettingsUnitsInfo");
  appendParameter(out, "meters_scale", "float", "0.01");
  appendParameter(out, "scene_upDir", "vector", zUp ? vectorText(0, 0, 1) : vectorText(0, 1, 0));
  endAsset(out);
  if (!geometryFile.empty()) {
    out += "\n";
    beginAsset(out, "/geomFile", "GeomMeshFile");
    // `appendParameter` does not escape, so the path must be escaped here; the other values are
    // constants or formatted numbers.
    appendParameter(out, "file", "string", QByteArray::fromStdString(escapeXmlText(geometryFile)));
    endAsset(out);
    out += "\n";
    beginAsset(out, "/geometry", "Node");
    // Names the mesh asset above by its url, so the two strings must change together.
    appendParameter(out, "geometry", "plugin", "/geomFile");
    appendParameter(out, "pivot_offset", "vector", vectorText(pivot[0], pivot[1], pivot[2]));
    endAsset(out);
  }
  appendInnerContent(out, materialFile);
  appendInnerContent(out, lightFile);
  out += "</zvmat>";
}

void replacePackagePaths(std::string& document, const std::vector<std::pair<std::string, std::string>>& paths) {
  if (paths.empty()) return;
  // Keyed by the escaped relative path, as it stands in the document; an
  // attribute value's absolute path is escaped for its quote when written.
  std::unordered_map<std::string, std::string> absolute;
  for (const auto& [relative, path] : paths)
    if (!relative.empty()) absolute.emplace(escapeXmlText(relative), path);
  if (absolute.empty()) return;

  std::string out;
  out.reserve(document.size());
  const size_t n = document.size();
  // Appends a text run: the absolute path when the run is a whole relative
  // path, else the run unchanged.
  auto put = [&](size_t from, size_t to, char quote) {
    // The whole run has to match: a path with a blank or line break around it is not replaced.
    const std::string run = document.substr(from, to - from);
    const auto it = absolute.find(run);
    out += it == absolute.end() ? run : escapeXmlText(it->second, quote);
  };
  auto copyThrough = [&](size_t& i, const char* end) {
    const size_t found = document.find(end, i);
    const size_t stop = found == std::string::npos ? n : found + std::char_traits<char>::length(end);
    out.append(document, i, stop - i);
    i = stop;
  };
  size_t i = 0;
  while (i < n) {
    if (document[i] != '<') {
      const size_t next = document.find('<', i);
      const size_t stop = next == std::string::npos ? n : next;
      put(i, stop, 0);
      i = stop;
      continue;
    }
    // Comments and CDATA are tested before the general "<!" case, which would stop at the first
    // ">" even inside them.
    if (document.compare(i, 4, "<!--") == 0) {
      copyThrough(i, "-->");
    } else if (document.compare(i, 9, "<![CDATA[") == 0) {
      copyThrough(i, "]]>");
    } else if (document.compare(i, 2, "<?") == 0 || document.compare(i, 2, "<!") == 0) {
      copyThrough(i, ">");
    } else {
      // A tag: its quoted attribute values are the candidates.
      while (i < n && document[i] != '>') {
        const char c = document[i];
        // A quoted value is consumed whole, so a ">" inside it does not end the tag.
        if (c == '"' || c == '\'') {
          const size_t close = document.find(c, i + 1);
          // Without a closing quote the rest of the document is copied unchanged, which also ends
          // the outer loop.
          if (close == std::string::npos) {
            out.append(document, i, n - i);
            i = n;
            break;
          }
          out += c;
          put(i + 1, close, c);
          out += c;
          i = close + 1;
        } else {
          out += c;
          ++i;
        }
      }
      if (i < n) {
        out += '>';
        ++i;
      }
    }
  }
  document.swap(out);
}

QString debugMaterialAssetPath(const std::string& packageName) {
  QString name = QString::fromStdString(packageName);
  for (QChar& c : name)
    if (c == QLatin1Char(' ') || c == QLatin1Char('/') || c == QLatin1Char('\\')) c = QLatin1Char('_');
  return QDir::tempPath() + QStringLiteral("/solvane_") + name + QStringLiteral(".zvmat");
}
