// Writes BinaryData.h / BinaryData.cpp for the embedded resources, one array per file, named
// after the file with dots turned into underscores (ui.html -> BinaryData::ui_html).
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole path.
// img/logo-2.png becomes logo_2_png.
static std::string symbolFor (const std::string& path)
{
    auto name = path.substr (path.find_last_of ('/') + 1);
    for (auto& c : name)
        if (! std::isalnum ((unsigned char) c))
            c = '_';
    return name;
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: nvl_embed OUT_BASENAME FILE...\n");
        return 2;
    }
    const std::string base = argv[1];
    std::ofstream header (base + ".h"), source (base + ".cpp");
    header << "#pragma once\nnamespace BinaryData\n{\n";
    source << "#include \"BinaryData.h\"\nnamespace BinaryData\n{\n";

    for (int i = 2; i < argc; ++i)
    {
        std::ifstream in (argv[i], std::ios::binary);
        if (! in)
        {
            std::fprintf (stderr, "nvl_embed: cannot read %s\n", argv[i]);
            return 1;
        }
        std::vector<unsigned char> bytes { std::istreambuf_iterator<char> (in), {} };
        const auto symbol = symbolFor (argv[i]);
        header << "extern const char* " << symbol << ";\nconst int " << symbol << "Size = " << bytes.size() << ";\n";
        source << "static const unsigned char " << symbol << "_data[] = {";
        // Bytes are written as decimal numbers, 32 to a line, so no value needs escaping.
        for (size_t k = 0; k < bytes.size(); ++k)
            source << (k % 32 == 0 ? "\n" : "") << (int) bytes[k] << ',';
        // The extra 0 keeps the array of an empty file from being empty and ends text as a C
        // string. The Size constant does not count it.
        source << "0};\nconst char* " << symbol << " = (const char*) " << symbol << "_data;\n";
    }
    header << "}\n";
    source << "}\n";
    // A failed open or write stays set in the stream's state, so both are tested once here and not
    // after each write.
    return (header && source) ? 0 : 1;
}
