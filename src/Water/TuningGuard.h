// Handlers the water registers with the tuning values. The values outlive the water
// (the on-screen editor and the values file belong to the application), so every
// handler holds the water's token weakly and does nothing once the water is gone.
#pragma once

#include <memory>
#include <utility>

template <class Function> auto Guarded(const std::shared_ptr<int>& alive, Function function)
{
    return [weak = std::weak_ptr<int>(alive), function = std::move(function)](auto... values) {
        if (!weak.expired())
            function(values...);
    };
}
