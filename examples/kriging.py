"""Local ordinary kriging: a field measured at scattered sites, predicted on a
grid from each grid node's nearest sites.

    python3 examples/kriging.py

Each prediction solves a small kriging system over the K sites nearest the
node, so the neighbour search is the one step that looks at every site. The
nodes go in batches, as a prediction service would receive them; every batch
searches the same sites.

The field here is a known smooth function, so the script can say how close
the prediction comes, and it checks two things that a wrong neighbour table
would break: kriging with no nugget reproduces a measurement at its own
site, and the error over the grid stays small.
"""
import functools

import numpy as np

import quorvane

K = 16             # sites per prediction
SILL = 1.0         # exponential covariance: SILL * exp(-h / RANGE)
RANGE = 0.3
BATCH = 600        # grid nodes per request


def field(points):
    x, y = points[:, 0], points[:, 1]
    return np.sin(3.0 * x) + np.cos(2.0 * y) + 0.5 * x * y


def covariance(h):
    return SILL * np.exp(-h / RANGE)


def krige(sites, values, locations, distances, indices):
    """Ordinary kriging of each location from its row of the neighbour
    table: the weights solve [C 1; 1' 0] [w; mu] = [c0; 1]."""
    near = sites[indices]                                        # (m, K, 2)
    between = np.sqrt(((near[:, :, None, :] - near[:, None, :, :]) ** 2).sum(axis=-1))
    m = len(locations)
    system = np.ones((m, K + 1, K + 1))
    system[:, :K, :K] = covariance(between)
    system[:, K, K] = 0.0
    right = np.ones((m, K + 1))
    right[:, :K] = covariance(distances)
    weights = np.linalg.solve(system, right[:, :, None])[:, :K, 0]
    return (weights * values[indices]).sum(axis=1)


def main():
    rng = np.random.default_rng(2024)
    sites = rng.random((2000, 2))
    values = field(sites)
    axis = np.linspace(0.0, 1.0, 60)
    grid = np.stack(np.meshgrid(axis, axis), axis=-1).reshape(-1, 2)

    # The K nearest sites of a batch of locations. With an index kept over
    # the sites, this one line becomes
    #   nearest = functools.partial(quorvane.Index(sites).neighbours, k=K)
    nearest = functools.partial(quorvane.neighbours, sites, k=K)

    predicted = np.empty(len(grid))
    for start in range(0, len(grid), BATCH):
        batch = grid[start:start + BATCH]
        distances, indices = nearest(batch)
        predicted[start:start + BATCH] = krige(sites, values, batch, distances, indices)

    error = predicted - field(grid)
    rmse = float(np.sqrt(np.mean(error ** 2)))
    print(f"{len(sites)} sites, {len(grid)} grid nodes, {K} sites each")
    print(f"prediction error: RMSE {rmse:.2e}, largest {np.abs(error).max():.2e}")

    # At a measured site the nearest site is itself, at distance 0, and
    # kriging gives back its measurement.
    distances, indices = nearest(sites[:100])
    assert (indices[:, 0] == np.arange(100)).all() and (distances[:, 0] == 0.0).all()
    at_sites = krige(sites, values, sites[:100], distances, indices)
    print(f"at the sites themselves: largest error {np.abs(at_sites - values[:100]).max():.1e}")
    assert np.allclose(at_sites, values[:100], rtol=0.0, atol=1e-9)
    assert rmse < 0.01, rmse


if __name__ == "__main__":
    main()
