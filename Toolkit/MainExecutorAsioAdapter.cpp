#include "Toolkit/MainExecutorAsioAdapter.hpp"

namespace veltrin {

MainExecutorAsioAdapter::MainExecutorAsioAdapter(MainExecutor& executor)
    : shared_(std::make_shared<Shared>(&executor, executor.lifeline())) {}

}  // namespace veltrin
