module example.com/app

go 1.21

require (
	example.com/lib v1.0.0
	example.com/bad -v1
)
