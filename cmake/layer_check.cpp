// Linked with every object of one library and only the libraries it declares: a reference to a
// library above it in the order of areas leaves a symbol undefined and fails the build.
int main()
{
    return 0;
}
