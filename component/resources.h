// Resource numbers of Quorvex.dll.
#ifndef quorvex_component_resources_h
#define quorvex_component_resources_h

#define IDS_PROJNAME 100
#define IDR_QUORVEX 101
#define IDR_VAR 102
#define IDR_TYPELIB 103

#endif
