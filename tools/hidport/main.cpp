#include "Output.h"
#include "Tool.h"
#include "ToolPlatform.h"

#include <iostream>

int main(int argc, char** argv) {
    hidport::tool::IgnoreBrokenPipes();
    hidport::tool::FdOutputBuffer buffer(1);
    std::ostream out(&buffer);
    return hidport::tool::Run(std::vector<std::string>(argv + 1, argv + argc), out, std::cerr);
}
