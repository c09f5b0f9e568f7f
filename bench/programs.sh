# Sourced by the benchmarks. `program BUILD NAME`: the program NAME built in BUILD,
# not a copy a package build staged there nor a baseline an earlier run built inside it.
program() {
    find "$1" \( -name _CPack_Packages -o -path "$1/baseline-*" \) -prune -o -name "$2" -type f -perm -u+x -print |
        head -n1
}
