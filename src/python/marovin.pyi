# SPDX-License-Identifier: MIT
# Type hints of the module marovin (src/python/marovin_module.cpp says what each does).
from os import PathLike
from typing import Mapping, Optional, Sequence, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

class Conductor(TypedDict):
    id: int
    potential: float
    cells: int
    box: tuple[int, int, int, int]  # left, top, right, bottom

class Result:
    """A finished sweep or solve; its arrays are read-only views, shape (height, width)."""
    @property
    def potential(self) -> npt.NDArray[np.float64]: ...
    @property
    def field_strength(self) -> npt.NDArray[np.float64]: ...
    @property
    def ex(self) -> npt.NDArray[np.float64]: ...
    @property
    def ey(self) -> npt.NDArray[np.float64]: ...
    @property
    def conductor_ids(self) -> npt.NDArray[np.int32]: ...
    @property
    def conductors(self) -> list[Conductor]: ...
    @property
    def charges(self) -> npt.NDArray[np.float64]: ...
    @property
    def capacitance(self) -> npt.NDArray[np.float64]: ...
    @property
    def sweeps(self) -> int: ...
    @property
    def iterations(self) -> int: ...
    @property
    def converged(self) -> bool: ...
    @property
    def estimated_error(self) -> Optional[float]: ...
    @property
    def seconds(self) -> float: ...
    @property
    def seed(self) -> int: ...
    def file(self, output: str) -> bytes: ...

class Problem:
    """A field problem, from a picture or from arrays."""
    def __init__(
        self,
        picture: Union[str, PathLike[str]],
        *,
        size: str = "200",
        seed: Optional[int] = None,
        dielectrics: Mapping[str, float] = ...,
        cell_size: Union[str, float, None] = None,
        volt_scale: Optional[float] = None,
        edges: Optional[str] = None,
        floating: Sequence[str] = ...,
        axisymmetric: bool = False,
    ) -> None: ...
    @staticmethod
    def from_arrays(
        fixed: npt.ArrayLike,
        potential: npt.ArrayLike,
        permittivity: Optional[npt.ArrayLike] = None,
        *,
        edges: Optional[str] = None,
        floating: Sequence[tuple[npt.ArrayLike, float]] = ...,
        axisymmetric: bool = False,
        cell_size: Union[str, float, None] = None,
        volt_scale: Optional[float] = None,
    ) -> "Problem": ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def seed(self) -> int: ...
    def solve(self, tolerance: float = 1e-12, *, threads: Optional[int] = None) -> Result: ...
    def sweep(
        self, cycles: Optional[int] = None, *, until: Optional[float] = None,
        max_cycles: int = 100000,
    ) -> Result: ...
