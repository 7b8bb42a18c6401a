#!/usr/bin/env python3
"""Checks the compiled objects of the library for the rules that keep every
instruction set apart, which a mistake in a target region or an include order
breaks without any test result changing on a CPU that has the wider set:

- a baseline object (everything but the AVX2 and AVX-512 tables' objects)
  holds no VEX or EVEX instruction and no ymm, zmm or mask register: it runs
  on every x86-64 CPU;
- in the AVX2 and AVX-512 objects, every function that holds such an
  instruction lies in that instruction set's namespace (an inline function
  of another namespace compiled there could be the copy that the linker
  keeps for baseline callers), and the AVX2 object holds nothing of AVX-512;
- a kernel table's object defines no global or weak symbol outside its
  instruction set's namespace but the table itself, and no other object
  defines a symbol of that namespace;
- no object holds a fused multiply-add, on any processor: it rounds once
  where the formulas round twice.

usage: check_kernel_objects.py OBJDUMP NM OBJECT[|OBJECT...]...
"""
import re
import subprocess
import sys

# The wide x86 tables, with a register that their code must use: a check
# that never met one would prove nothing.
WIDE = {"avx2": "%ymm", "avx512": "%zmm"}

KERNEL_OBJECT = re.compile(r"kernels_([a-z0-9]+)\.cpp\.o(bj)?$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$")
VECTOR_EXTENSION = re.compile(r"%[yz]mm|%k[0-7]")
AVX512_ONLY = re.compile(r"%zmm|%k[0-7]|\{")
# x86 vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*; Arm fmadd, fmsub,
# fnmadd, fnmsub and the vector fmla, fmls.
FUSED = re.compile(r"^(vfn?m(add|sub)|f(n)?m(add|sub)$|fml[as]$)")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def namespace_of(isa):
    return "quorvane::detail::" + isa + "_path::"


# Mangled names, since a demangled one starts with its return type: in the
# namespace itself, or a local entity (a lambda, a static) of a function in it.
def in_namespace(mangled, isa):
    prefix = "8quorvane6detail%d%s_path" % (len(isa) + 5, isa)
    return re.match(r"_Z(Z|GVZ)?N[rVKRO]*" + prefix, mangled) is not None


ANY_TABLE_NAMESPACE = re.compile(r"8quorvane6detail\d+[a-z0-9]+_path")


def main(objdump, nm, objects):
    problems = []
    seen_wide = {isa: False for isa in WIDE}
    x86 = False
    instructions = 0
    for obj in objects:
        match = KERNEL_OBJECT.search(obj)
        isa = match.group(1) if match else None
        function = "?"
        for line in run(objdump, "-d", "-w", "--no-show-raw-insn", obj).splitlines():
            if line.endswith("file format elf64-x86-64"):
                x86 = True
            header = FUNCTION.match(line)
            if header:
                function = header.group(1)
                continue
            instruction = INSTRUCTION.match(line)
            if not instruction:
                continue
            mnemonic, operands = instruction.groups()
            instructions += 1
            where = f"{obj}: {function}: {mnemonic} {operands}".rstrip()
            if FUSED.match(mnemonic):
                problems.append("fused multiply-add in " + where)
            if not x86:
                continue
            extended = mnemonic.startswith("v") or VECTOR_EXTENSION.search(operands)
            if not extended:
                continue
            if isa not in WIDE:
                problems.append("baseline object holds a VEX/EVEX instruction: " + where)
            elif not in_namespace(function, isa):
                problems.append(f"{isa} code outside {namespace_of(isa)}: " + where)
            else:
                if isa == "avx2" and AVX512_ONLY.search(operands):
                    problems.append("AVX-512 in the AVX2 table: " + where)
                if WIDE[isa] in operands:
                    seen_wide[isa] = True

        for line in run(nm, "--defined-only", obj).splitlines():
            parts = line.split(maxsplit=2)
            if len(parts) < 3:
                continue
            kind, name = parts[1], parts[2]
            if kind.islower() and kind not in "uvw":
                continue  # local: the linker resolves no other object's reference to it
            if isa is not None:
                table = "_ZN8quorvane6detail%d%s_kernelsE" % (len(isa) + 8, isa)
                if not (in_namespace(name, isa) or name == table):
                    problems.append(f"{obj} defines {name} outside {namespace_of(isa)}")
            elif ANY_TABLE_NAMESPACE.search(name):
                problems.append(f"{obj} defines a kernel table's symbol: {name}")

    if x86:
        for isa, register in WIDE.items():
            if not any(KERNEL_OBJECT.search(o) and KERNEL_OBJECT.search(o).group(1) == isa for o in objects):
                continue
            if not seen_wide[isa]:
                problems.append(f"no {register} instruction found in the {isa} kernels: is the check reading them?")
    if instructions == 0:
        problems.append("no instruction read: is " + objdump + " the objdump of these objects?")
    # A few of each kind: one mistake usually breaks a rule many times.
    by_kind = {}
    for problem in problems:
        by_kind.setdefault(problem.split(":")[0].split(" in ")[0][:40], []).append(problem)
    for kind, found in by_kind.items():
        for problem in found[:5]:
            print(problem)
        if len(found) > 5:
            print(f"    ... and {len(found) - 5} more like it")
    kinds = ", ".join(sorted({(KERNEL_OBJECT.search(o) or [None, "baseline"])[1] for o in objects}))
    print(f"{len(objects)} objects ({kinds}): {'FAILED' if problems else 'ok'}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], [o for arg in sys.argv[3:] for o in arg.split("|") if o]))
