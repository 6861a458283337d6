#pragma once
// The material asset document of an imported asset-library package: one
// `.zvmat` text holding the scene units, the package's geometry with the
// node that places it, and the inner content of its material and light
// files. Paths come from the agent, so everything written is escaped.
#include <QByteArray>
#include <QString>

#include <string>
#include <utility>
#include <vector>

// The document, replacing `out`. Empty paths are left out; a material or
// light file that cannot be read, or lacks "<zvmat>" or "</zvmat>",
// contributes nothing.
void writeMaterialAsset(QByteArray& out, const std::string& geometryFile, const std::string& materialFile,
                        const std::string& lightFile, bool zUp, const float pivot[3]);

// Text with "&", "<" and ">" written as entities (and `quote`, when given,
// as its entity too).
std::string escapeXmlText(const std::string& text, char quote = 0);

// Replaces, in one pass over the document as written, each element text or
// attribute value that equals a package-relative path (first pair) by its
// absolute path (second pair), both compared and written escaped. The first
// pair naming a path wins; replaced text is never looked at again.
void replacePackagePaths(std::string& document, const std::vector<std::pair<std::string, std::string>>& paths);

// Where the debug copy of a package's document goes: the temporary folder,
// "solvane_" and the name with blanks, "/" and "\" turned into "_".
QString debugMaterialAssetPath(const std::string& packageName);
